/*
 * Exports a profile to an archive and imports one from an archive, at a path sent by the editor.
 * The path must name a file directly inside one fixed folder under the application data folder,
 * one folder for exports and another for uploads, and `dialog_file` decides that before the
 * transfer service is called. Unreadable arguments reject the call; a refused path or a failed
 * transfer resolves with a failure envelope. An import may go on to switch the client to the new
 * profile.
 */
#include <optional>
#include <system_error>
#include <utility>

#include "application/services/client_state_service.hpp"
#include "application/services/transfer_service/transfer_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/dialog_paths.hpp"
#include "desktop/commands/service_call.hpp"
#include "desktop/platform/folders.hpp"
#include "desktop/window/editor_host.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;
using domain::DomainError;

// Gives back the path unchanged if it passes each check, or one shared refusal text that does not
// tell which check failed.
Result<fs::path, std::string> dialog_file(std::string_view sent, const fs::path& folder) {
    const fs::path path{std::string(sent)};
    const std::string refusal = "not a file the editor's dialogs gave out: " + std::string(sent);
    // The system's calls would stop at a NUL and reach another file than the one named.
    if (sent.find('\0') != std::string_view::npos) return fail(refusal);
    if (!path.is_absolute() || !path.has_filename()) return fail(refusal);
    for (const auto& part : path) {
        if (part == "." || part == "..") return fail(refusal);
    }
    // The parent must equal the folder itself, so for `/data/out` the path `/data/out/a.zip`
    // passes and `/data/out/sub/a.zip` does not. The comparison is on text alone; a folder given
    // with a trailing separator would match nothing, as the normal form keeps it.
    if (path.parent_path().lexically_normal() != folder.lexically_normal()) return fail(refusal);
    std::error_code error;
    // `symlink_status` does not follow links, so a folder that is itself a link is refused, and so
    // is a missing one.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return fail(refusal);
    // A file that does not exist yet passes here, which an export to a new name needs.
    if (fs::is_symlink(fs::symlink_status(path, error))) return fail(refusal);
    return path;
}

Result<fs::path, DomainError> application_data_folder() {
    auto folders = resolve_folders(current_folder_environment());
    if (!folders) return fail(DomainError::infrastructure(std::move(folders).error()));
    return std::move(folders->application_data);
}

namespace {

// Turns the refusal text into a `DomainError`, the type the failure envelope takes.
Result<fs::path, DomainError> allowed_file(std::string_view sent, const fs::path& folder) {
    auto path = dialog_file(sent, folder);
    if (!path) return fail(DomainError::infrastructure(std::move(path).error()));
    return std::move(*path);
}

}  // namespace

namespace commands {

boost::asio::awaitable<void> export_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());
    auto path = args.text("path");
    if (!path) co_return call.responder->reject(std::move(path).error());

    auto data = application_data_folder();
    if (!data) co_return call.responder->resolve(failure_envelope(data.error()));
    auto destination = allowed_file(*path, *data / editor_export_folder);
    if (!destination) co_return call.responder->resolve(failure_envelope(destination.error()));

    auto exported = co_await under_lock(*context.services->transfers, [&](auto& service) {
        return service.export_profile_archive(*profile_id, *destination, *data);
    });
    call.responder->resolve(envelope(exported));
}

boost::asio::awaitable<void> import_profile(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto path = args.text("path");
    if (!path) co_return call.responder->reject(std::move(path).error());

    auto data = application_data_folder();
    if (!data) co_return call.responder->resolve(failure_envelope(data.error()));
    auto source = allowed_file(*path, *data / editor_upload_folder);
    if (!source) co_return call.responder->resolve(failure_envelope(source.error()));

    auto& transfers = *context.services->transfers;
    // Optional because the result is declared before the guarded block but gets its value inside
    // it. Further down, one `*` opens the optional and a second one opens the result.
    std::optional<Result<application::ImportedProfile, DomainError>> imported;
    {
        // Let go before the switch: no command holds two service locks.
        auto guard = co_await transfers.lock.lock();
        imported = transfers.service.import_profile_archive(*source, *data);
    }
    if (!*imported) co_return call.responder->resolve(failure_envelope(imported->error()));
    const application::ImportedProfile profile = **imported;
    // A profile without a first board has nothing to switch to; the import still succeeds and
    // answers with the new id.
    if (profile.first_board_id) {
        auto switched = co_await context.services->client_state->switch_profile(profile.profile_id,
                                                                                *profile.first_board_id);
        if (!switched) co_return call.responder->resolve(failure_envelope(switched.error()));
    }
    call.responder->resolve(success_envelope(std::to_string(profile.profile_id)));
}

}  // namespace commands
}  // namespace quorvane::desktop
