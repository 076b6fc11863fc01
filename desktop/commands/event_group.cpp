/*
 * Serves the editor's calls on event groups, from listing to deletion, through the event group
 * service. A command reads its arguments in turn and rejects the call at the first that does not
 * fit, so the service has not been called when a rejection is sent. After that the service method
 * runs inside under_lock, and its result becomes the envelope that resolves the call.
 */
#include <utility>
#include <vector>

#include "application/services/event_group_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using application::EventGroupService;

namespace {

// Shared by the create, rename and enable commands as the writer they pass to envelope. The
// service gives groups as views already, so no conversion comes before it.
std::string group_json(const domain::view::EventGroup& group) {
    return domain::view::to_json(group);
}

}  // namespace

boost::asio::awaitable<void> get_event_groups(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->event_groups, [](const EventGroupService& groups) {
        return groups.list_event_groups_tx();
    });
    call.responder->resolve(envelope(listed, [](const std::vector<domain::view::EventGroup>& groups) {
        return domain::view::to_json(groups);
    }));
}

boost::asio::awaitable<void> create_event_group(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    // The captured references point into this coroutine's frame, which stays in place while the
    // call waits in under_lock.
    auto created = co_await under_lock(*context.services->event_groups, [&](const EventGroupService& groups) {
        return groups.create_event_group_checked(*name);
    });
    call.responder->resolve(envelope(created, group_json));
}

boost::asio::awaitable<void> rename_event_group(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    // The order of the reads decides the text sent: a call with both the id and the name wrong is
    // rejected for the id alone.
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    auto renamed = co_await under_lock(*context.services->event_groups, [&](const EventGroupService& groups) {
        return groups.rename_event_group_checked(*id, *name);
    });
    call.responder->resolve(envelope(renamed, group_json));
}

boost::asio::awaitable<void> set_event_group_enabled(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    auto enabled = args.boolean("enabled");
    // Must come before the callback below, which dereferences both reads unchecked.
    if (!enabled) co_return call.responder->reject(std::move(enabled).error());

    auto written = co_await under_lock(*context.services->event_groups, [&](const EventGroupService& groups) {
        return groups.set_event_group_enabled_tx(*id, *enabled);
    });
    call.responder->resolve(envelope(written, group_json));
}

boost::asio::awaitable<void> delete_event_group(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // The callback takes its own copy of the id and needs nothing else from this frame.
    auto deleted = co_await under_lock(
        *context.services->event_groups,
        [id = *id](const EventGroupService& groups) { return groups.delete_event_group_tx(id); });
    // Only the outcome is sent, since a deleted group leaves no view to write.
    call.responder->resolve(envelope(deleted));
}

}  // namespace quorvane::desktop::commands
