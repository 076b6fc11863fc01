#pragma once

// Who may talk to the editor host: the Host and Origin it answers, the per-launch token traded
// for a session cookie, and the sessions it gave out.

#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/reply.hpp"

namespace quorvane::desktop::editor {

[[nodiscard]] bool host_header_allowed(const State& state, const Header& request);
[[nodiscard]] bool origin_allowed(const State& state, const Header& request);
// A session cookie the host gave out, or the launch token as a bearer credential.
[[nodiscard]] bool authorized(State& state, const Header& request);
// `POST /session` with {"token":"<token>"}.
[[nodiscard]] Response session_response(State& state, const Request& request);
// `GET /session`: whether the request carries a session, so a page opened without its token can
// say how to reach the editor instead of failing on every call. It tells only what the asker holds.
[[nodiscard]] Response session_status(State& state, const Request& request);

}  // namespace quorvane::desktop::editor
