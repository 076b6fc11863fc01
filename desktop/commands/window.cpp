#include "desktop/app_state.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "desktop/window/main_window.hpp"

namespace quorvane::desktop::commands {

void reveal_main_window(const CommandContext& context, const IpcCall& call) {
    desktop::reveal_main_window(context.app);
    // Nothing is reported back, not even a missing window.
    call.responder->resolve("null");
}

boost::asio::awaitable<void> restart_app(CommandContext context, IpcCall call) {
    const bool stopped = co_await context.runtime->lifecycle->request_shutdown(Lifecycle::Purpose::Restart);
    if (!stopped) {
        call.responder->resolve(failure_envelope(
            domain::DomainError::infrastructure("Plugin processes did not stop; restart cancelled")));
        co_return;
    }
    // Answered first: the restart may end the process before a later answer leaves.
    call.responder->resolve(success_envelope("null"));
    context.app.restart();
}

}  // namespace quorvane::desktop::commands
