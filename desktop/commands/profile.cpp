// The profile, layout and style commands: each runs one profile service operation under the
// profile service's lock and answers with its envelope.

#include <optional>
#include <string>
#include <utility>

#include "application/services/profile_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/look_args.hpp"
#include "desktop/commands/service_call.hpp"
#include "domain/views.hpp"

namespace quorvane::desktop::commands {
namespace {

using domain::DomainError;

// Gives `envelope` one nameable writer per view type. `to_json` is called here for several view
// types, so its bare name cannot be passed as a function, while `view_json<...>` with the type
// spelled out can.
template <typename View>
std::string view_json(const View& view) {
    return domain::view::to_json(view);
}

}  // namespace

// Context and call are taken by value because the coroutine can be suspended while it waits for
// the lock. The copies live in its frame until the answer is sent, where references could be left
// dangling. The later coroutines rely on the same thing.
boost::asio::awaitable<void> get_profiles(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->profiles,
                                      [&](auto& service) { return service.list_profiles(); });
    call.responder->resolve(envelope(listed, view_json<std::vector<domain::view::Profile>>));
}

// A bad `profileId` rejects the call before the lock is asked for. Past that point the service's
// outcome, good or failed, goes out through `resolve`. The view is optional, so a successful
// outcome may hold no profile.
boost::asio::awaitable<void> get_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("profileId");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto found = co_await under_lock(*context.services->profiles,
                                     [&](auto& service) { return service.get_profile(*id); });
    call.responder->resolve(envelope(found, view_json<std::optional<domain::view::Profile>>));
}

boost::asio::awaitable<void> create_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    auto created = co_await under_lock(*context.services->profiles,
                                       [&](auto& service) { return service.create_profile(*name); });
    // The body is the new id as a bare JSON number: id 7 is written as `7`, with no object around
    // it.
    call.responder->resolve(envelope(created, [](std::int32_t id) { return std::to_string(id); }));
}

// Reads `id` before `name`, so a call with both wrong is rejected for `id`.
boost::asio::awaitable<void> update_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    auto& profiles = *context.services->profiles;
    // Starts as success and is overwritten when the rename fails, so just the error is carried
    // over and a good rename answers without a body. It is declared outside the block so that the
    // answer is built after the guard is gone.
    Result<void, DomainError> updated;
    {
        auto guard = co_await profiles.lock.lock();
        auto renamed = profiles.service.update_profile(*id, *name);
        if (!renamed) updated = fail(std::move(renamed).error());
    }
    call.responder->resolve(envelope(updated));
}

boost::asio::awaitable<void> delete_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // The deletion returns an awaitable, so it needs the async variant: `under_lock` would hand
    // that awaitable back unstarted and free the lock before the work ran.
    auto deleted = co_await under_lock_async(*context.services->profiles,
                                             [&](auto& service) { return service.delete_profile(*id); });
    call.responder->resolve(
        envelope(deleted, [](bool flag) { return std::string(flag ? "true" : "false"); }));
}

boost::asio::awaitable<void> get_profile_layout(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("profileId");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto layout = co_await under_lock(*context.services->profiles,
                                      [&](auto& service) { return service.get_profile_layout(*id); });
    call.responder->resolve(envelope(layout, view_json<std::optional<domain::view::Layout>>));
}

boost::asio::awaitable<void> set_profile_layout(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto layout = args.record<application::GetLayoutDto>("layout", &read_layout_dto);
    if (!layout) co_return call.responder->reject(std::move(layout).error());

    // The lambda moves out of `layout` through a reference, which works because this coroutine's
    // frame keeps the record alive until the awaited call ends. The record is spent afterwards and
    // must not be read again.
    auto written = co_await under_lock_async(*context.services->profiles, [&](auto& service) {
        return service.set_profile_layout(std::move(*layout));
    });
    call.responder->resolve(envelope(written));
}

boost::asio::awaitable<void> get_profile_style(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("profileId");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto style = co_await under_lock(*context.services->profiles,
                                     [&](auto& service) { return service.get_profile_style(*id); });
    call.responder->resolve(envelope(style, view_json<std::optional<domain::view::Style>>));
}

boost::asio::awaitable<void> set_profile_style(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    // The whole record is parsed before the lock is requested, so a malformed style is rejected
    // without waiting for other profile work.
    auto style = args.record<application::GetStyleDto>("style", &read_style_dto);
    if (!style) co_return call.responder->reject(std::move(style).error());

    auto written = co_await under_lock_async(*context.services->profiles, [&](auto& service) {
        return service.set_profile_style(std::move(*style));
    });
    call.responder->resolve(envelope(written));
}

}  // namespace quorvane::desktop::commands
