// `upload_file`: copies a file the editor's open dialog uploaded into the file store. Only files
// directly inside the editor host's upload folder are taken, so no call can publish another local
// file into the folder the LAN server serves.

#include <optional>
#include <string>
#include <utility>

#include "application/services/file_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/dialog_paths.hpp"
#include "desktop/commands/service_call.hpp"
#include "desktop/window/editor_host.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop::commands {

using domain::DomainError;

boost::asio::awaitable<void> upload_file(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto path = args.text("path");
    if (!path) co_return call.responder->reject(std::move(path).error());

    auto data = application_data_folder();
    if (!data) co_return call.responder->resolve(failure_envelope(data.error()));
    if (auto allowed = dialog_file(*path, *data / editor_upload_folder); !allowed) {
        co_return call.responder->resolve(
            failure_envelope(DomainError::infrastructure(std::move(allowed).error())));
    }

    auto stored =
        co_await under_lock(*context.services->files, [&](auto& service) { return service.upload(*path); });
    call.responder->resolve(
        envelope(stored, [](const std::string& address) { return json::quote(address); }));
}

}  // namespace quorvane::desktop::commands
