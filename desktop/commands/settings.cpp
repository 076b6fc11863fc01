/*
 * Answers the settings commands with plain functions, directly on the runtime's settings object. A
 * malformed record rejects the call, while a failed write resolves with a failure envelope.
 */
#include "domain/settings.hpp"
#include "application/services/settings_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/window/main_window.hpp"

namespace quorvane::desktop::commands {

void get_settings(const CommandContext& context, const IpcCall& call) {
    // The stored settings are turned into their transfer form first, since that is the type the
    // JSON writer takes.
    const auto settings = domain::SettingsDto::from_settings(context.runtime->settings->get_settings());
    call.responder->resolve(success_envelope(domain::to_json(settings)));
}

void set_settings(const CommandContext& context, const IpcCall& call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto settings = args.record<domain::SettingsDto>("settings", &domain::read_settings_dto);
    if (!settings) return call.responder->reject(std::move(settings.error()));

    // The write comes before the tray change, so a failed write leaves the icon as it was.
    auto written = context.runtime->settings->set_settings(settings->to_settings());
    if (!written) return call.responder->resolve(failure_envelope(written.error()));
    // A missing tray icon is fine: there is nothing to show or hide.
    (void)context.app.set_tray_visible(tray_icon_id, settings->tray);
    call.responder->resolve(success_envelope("null"));
}

}  // namespace quorvane::desktop::commands
