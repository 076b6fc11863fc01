// `get_icons`: the icon library, read anew on every call under the icon service's lock.

#include <optional>
#include <vector>

#include "application/services/icon_folders.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/service_call.hpp"
#include "desktop/commands/views.hpp"

namespace quorvane::desktop::commands {

boost::asio::awaitable<void> get_icons(CommandContext context, IpcCall call) {
    auto listed =
        co_await under_lock(*context.services->icons, [&](auto& service) { return service.list_icons(); });
    call.responder->resolve(envelope(listed, &views::icon_folders_json));
}

}  // namespace quorvane::desktop::commands
