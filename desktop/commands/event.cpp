/*
 * Answers the editor's calls on events by passing them to the event service. Where a command has
 * arguments they are read first, and the first one that does not fit rejects the call before the
 * service is reached. The service method then runs inside under_lock, and its result resolves the
 * call as an envelope. A rejection therefore means a malformed call, while a failed operation
 * still resolves. Each command is a coroutine that holds its context and call by value, so both
 * outlive the suspension.
 */
#include <utility>
#include <vector>

#include "application/services/event_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/event_args.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using application::EventService;
using domain::DomainError;

namespace {

// Writer for a service result that is still a stored event: it becomes the plain event view first.
// create_event, set_event and duplicate_event get that view from the service and skip this step.
std::string event_json(const state::StoredEvent& event) {
    return domain::view::to_json(application::to_event_view(event));
}

}  // namespace

boost::asio::awaitable<void> get_events(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->events,
                                      [](const EventService& events) { return events.list_events_tx(); });
    // The stored events are converted here, outside the callback that under_lock runs, from the
    // list it handed back.
    call.responder->resolve(envelope(listed, [](const std::vector<state::StoredEvent>& events) {
        std::vector<domain::view::Event> views;
        views.reserve(events.size());
        for (const auto& event : events) views.push_back(application::to_event_view(event));
        return domain::view::to_json(views);
    }));
}

boost::asio::awaitable<void> get_event_actions(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // The id is copied into the lambda here, while create_event captures by reference. Both hold,
    // because the locals stay in this coroutine's frame until the co_await ends.
    auto found = co_await under_lock(*context.services->events, [id = *id](const EventService& events) {
        return events.get_event_actions_tx(id);
    });
    // The service gives a stored event, as for get_events, but the answer is its actions view and
    // not the plain event view.
    call.responder->resolve(envelope(found, [](const state::StoredEvent& event) {
        return domain::view::to_json(application::to_event_actions_view(event));
    }));
}

boost::asio::awaitable<void> create_event(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());
    auto group = args.optional_integer("eventGroupId");
    // An optional argument has two layers: this check catches a value that cannot be read, and the
    // *group passed on below may itself be empty.
    if (!group) co_return call.responder->reject(std::move(group).error());
    auto queue = args.optional_integer("queueId");
    if (!queue) co_return call.responder->reject(std::move(queue).error());

    auto created = co_await under_lock(*context.services->events, [&](const EventService& events) {
        // The name is moved out, so it is spent once the callback has run and must not be read
        // afterwards.
        return events.create_event(std::move(*name), *group, *queue);
    });
    call.responder->resolve(
        envelope(created, [](const domain::view::Event& event) { return domain::view::to_json(event); }));
}

boost::asio::awaitable<void> set_event(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    // One record under the key "event" instead of loose arguments. A missing required field, such
    // as "name", rejects the call without reaching the service.
    auto event = args.record<application::SetEventDto>("event", &event_args::read_set_event);
    if (!event) co_return call.responder->reject(std::move(event).error());

    auto written = co_await under_lock(*context.services->events, [&](const EventService& events) {
        return events.set_event(std::move(*event));
    });
    call.responder->resolve(
        envelope(written, [](const domain::view::Event& view) { return domain::view::to_json(view); }));
}

boost::asio::awaitable<void> set_event_enabled(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    auto enabled = args.boolean("enabled");
    if (!enabled) co_return call.responder->reject(std::move(enabled).error());

    // Both reads must have passed their checks above, since the callback dereferences them without
    // asking again.
    auto written = co_await under_lock(*context.services->events, [&](const EventService& events) {
        return events.set_event_enabled_tx(*id, *enabled);
    });
    call.responder->resolve(envelope(written, event_json));
}

boost::asio::awaitable<void> set_event_actions(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    // Same argument key as set_event but another record: this one must carry the action and
    // subscription lists, and its id may be left out.
    auto event = args.record<application::SetEventActionsDto>("event", &event_args::read_set_event_actions);
    if (!event) co_return call.responder->reject(std::move(event).error());

    auto written = co_await under_lock(*context.services->events, [&](const EventService& events) {
        return events.set_event_actions(std::move(*event));
    });
    call.responder->resolve(envelope(
        written, [](const domain::view::EventActions& view) { return domain::view::to_json(view); }));
}

boost::asio::awaitable<void> delete_event(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto deleted = co_await under_lock(*context.services->events, [id = *id](const EventService& events) {
        return events.delete_event_tx(id);
    });
    // No writer is passed, as a deletion has no value to send; the envelope carries only the
    // outcome.
    call.responder->resolve(envelope(deleted));
}

boost::asio::awaitable<void> duplicate_event(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto copy = co_await under_lock(*context.services->events, [id = *id](const EventService& events) {
        return events.duplicate_event_tx(id);
    });
    call.responder->resolve(
        envelope(copy, [](const domain::view::Event& event) { return domain::view::to_json(event); }));
}

}  // namespace quorvane::desktop::commands
