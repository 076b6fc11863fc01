/*
 * Decides who is let in by comparing request headers with the shared State. A client posts the
 * launch token, session_response checks it, and new_session stores a random secret that goes out
 * as a cookie. Later requests pass authorized() with that cookie, or with the token itself as a
 * bearer value. The list of sessions is read and changed under sessions_mutex.
 */
#include "desktop/window/editor/sessions.hpp"

#include "kit/json/reader.hpp"
#include "kit/request_path.hpp"
#include "kit/secrets.hpp"

namespace quorvane::desktop::editor {
namespace {

// Storing a 17th session drops the oldest one, whose cookie then stops working.
constexpr std::size_t session_limit = 16;

// same_secret must stand left of the ||: with known first, a match would skip the comparisons that
// follow.
bool known_session(State& state, std::string_view secret) {
    std::lock_guard lock(state.sessions_mutex);
    bool known = false;
    // Every secret is compared, so the time taken says nothing about which one matched.
    for (const auto& session : state.sessions) known = same_secret(secret, session) || known;
    return known;
}

std::string new_session(State& state) {
    auto secret = random_hex(32);
    std::lock_guard lock(state.sessions_mutex);
    state.sessions.push_back(secret);
    while (state.sessions.size() > session_limit) state.sessions.pop_front();
    return secret;
}

}  // namespace

bool host_header_allowed(const State& state, const Header& request) {
    return request[http::field::host] == state.allowed_host;
}

// A request without an Origin header passes; one that has it must match exactly.
bool origin_allowed(const State& state, const Header& request) {
    const auto found = request.find(http::field::origin);
    if (found == request.end()) return true;
    return found->value() == state.allowed_origin;
}

// A bearer value that does not match is not final, as the cookies are still tried.
bool authorized(State& state, const Header& request) {
    if (const auto found = request.find(http::field::authorization); found != request.end()) {
        const auto value = std::string_view(found->value());
        if (value.starts_with("Bearer ") && same_secret(trim_blanks(value.substr(7)), state.token))
            return true;
    }
    // Beast keeps fields of one name next to each other, so the loop can stop at the first field
    // with another name.
    for (auto found = request.find(http::field::cookie);
         found != request.end() && found->name() == http::field::cookie; ++found) {
        std::string_view cookies = found->value();
        // Takes one pair per round: "a=1; b=2" gives "a=1", then "b=2" with its blank trimmed. A
        // wrong secret only moves on to the next pair, because a cookie name can occur more than
        // once.
        while (!cookies.empty()) {
            const auto end = cookies.find(';');
            const auto pair = trim_blanks(cookies.substr(0, end));
            cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || pair.substr(0, equals) != editor_cookie_name) continue;
            if (known_session(state, pair.substr(equals + 1))) return true;
        }
    }
    return false;
}

Response session_response(State& state, const Request& request) {
    auto parsed = json::parse(request.body());
    bool matches = false;
    // The token must be the only member, so an object with a second key is refused even when its
    // token is right. A body that does not parse ends in the same 403.
    if (parsed && parsed->is_object() && parsed->if_object()->size() == 1) {
        if (const auto* token = parsed->if_object()->find("token"); token && token->is_string()) {
            matches = same_secret(*token->if_string(), state.token);
        }
    }
    if (!matches) return plain_response(request, http::status::forbidden, "forbidden");
    Response response(http::status::no_content, request.version());
    // With no Max-Age or Expires the cookie lasts for the browser's session, and HttpOnly hides it
    // from the page's script.
    response.set(http::field::set_cookie, std::string(editor_cookie_name) + "=" + new_session(state) +
                                              "; HttpOnly; SameSite=Strict; Path=/");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

Response session_status(State& state, const Request& request) {
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = authorized(state, request) ? "{\"session\":true}" : "{\"session\":false}";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

}  // namespace quorvane::desktop::editor
