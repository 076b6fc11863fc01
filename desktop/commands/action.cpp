#include <memory>
#include <utility>

#include "application/engine/action_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/editor_navigator.hpp"

namespace quorvane::desktop::commands {

using domain::DomainError;

boost::asio::awaitable<void> trigger_actions(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto type = args.text("type");
    if (!type) co_return call.responder->reject(std::move(type).error());
    auto item_id = args.integer("itemId");
    if (!item_id) co_return call.responder->reject(std::move(item_id).error());

    auto navigator = std::make_shared<EditorNavigator>(context.services);
    auto& actions = *context.services->actions;
    Result<void, DomainError> started;
    {
        // Held only while the trigger compiles and its run is spawned; the run goes on without it
        // and the answer does not wait for it.
        auto guard = co_await actions.lock.lock();
        started = actions.service.start_item_run_deferred(*type, std::move(navigator), *item_id);
    }
    call.responder->resolve(envelope(started));
}

}  // namespace quorvane::desktop::commands
