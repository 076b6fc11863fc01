/*
 * Handlers for listing plugins, granting and revoking editor sessions, fetching source options,
 * and browsing, installing and removing packages. Those with arguments read them first and reject
 * the call at the first unreadable one. After that the call is resolved, and a failure reported by
 * a service travels inside the envelope instead of as a rejection. Context and call are taken by
 * value so they live in the coroutine frame across each co_await.
 */
#include <string>
#include <utility>
#include <vector>

#include "application/services/plugin_service.hpp"
#include "application/services/source_options_service.hpp"
#include "application/views_plugins.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "kit/json/writer.hpp"
#include "plugin/marketplace/views.hpp"
#include "server/plugin_auth.hpp"
#include "server/session/session_wiring.hpp"

// None of these commands takes a service lock: the plugin service, the grant store, the registry
// client and the options port each guard their own state, and the registry and plugin waits are
// never made while another service's lock is held.

namespace quorvane::desktop {

using domain::DomainError;

namespace {

// The editor API version of every grant the editor issues.
constexpr std::uint32_t editor_api_version = 1;

// Only the braces, keys and separators are written by hand; append_string supplies the quoted form
// of both values.
std::string grant_json(const server::EditorGrant& grant) {
    std::string out = "{\"sessionId\":";
    json::append_string(out, grant.session_id);
    out += ",\"token\":";
    json::append_string(out, grant.token);
    out += '}';
    return out;
}

}  // namespace

namespace commands {

boost::asio::awaitable<void> get_plugins(CommandContext context, IpcCall call) {
    const auto plugins = context.runtime->plugin_service->list_plugins();
    // The serializer takes the plain list, not the Result, so it deals only with a successful
    // listing.
    call.responder->resolve(envelope(plugins, [](const std::vector<application::PluginInfo>& list) {
        return application::to_json(list);
    }));
    // Nothing is awaited here; this co_return is what makes the body a coroutine, as the awaitable
    // return type needs.
    co_return;
}

boost::asio::awaitable<void> get_plugin_errors(CommandContext context, IpcCall call) {
    const auto errors = context.runtime->plugin_service->plugin_errors();
    call.responder->resolve(envelope(errors, [](const std::vector<application::PluginError>& list) {
        return application::to_json(list);
    }));
    co_return;
}

// Issues a grant only for a plugin that list_plugins reports. The order matters: an unknown id
// ends in PluginNotFound before the grant store is asked, so it cannot use up one of the open
// grants.
boost::asio::awaitable<void> issue_editor_grant(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto plugin_id = args.text("pluginId");
    // Returning the void result of reject answers the call and ends the handler in one statement.
    // Each path must answer and then stop, so that no second answer follows.
    if (!plugin_id) co_return call.responder->reject(std::move(plugin_id).error());

    const auto plugins = context.runtime->plugin_service->list_plugins();
    // A listing that failed is reported as its own error, so it is not mistaken for an unknown
    // plugin.
    if (!plugins) co_return call.responder->resolve(failure_envelope(plugins.error()));
    bool known = false;
    for (const auto& plugin : *plugins) {
        // The id must equal the plugin's name exactly.
        if (plugin.name == *plugin_id) {
            known = true;
            break;
        }
    }
    if (!known)
        co_return call.responder->resolve(
            failure_envelope(DomainError(DomainError::PluginNotFound{*plugin_id})));

    const auto grant = context.runtime->plugin_auth->issue_editor_grant(*plugin_id, editor_api_version);
    // An empty grant is reported as the limit on open grants for this plugin.
    if (!grant) {
        co_return call.responder->resolve(failure_envelope(
            DomainError::infrastructure("too many open Editor grants for Plugin: " + *plugin_id)));
    }
    call.responder->resolve(success_envelope(grant_json(*grant)));
}

// The answer is sent only once the revocation has completed. No outcome is examined, so a call
// that gets past reading sessionId is answered with null.
boost::asio::awaitable<void> revoke_editor_grant(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto session_id = args.text("sessionId");
    if (!session_id) co_return call.responder->reject(std::move(session_id).error());
    co_await server::revoke_editor_grant(*context.runtime->plugin_auth, *context.runtime->sessions,
                                         *session_id);
    call.responder->resolve(success_envelope("null"));
}

// Reads group, key and args in that order, so when several are unreadable the rejection names the
// first. The options are serialized directly, with no failure branch in this handler.
boost::asio::awaitable<void> get_source_options(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto group = args.text("group");
    if (!group) co_return call.responder->reject(std::move(group).error());
    auto key = args.text("key");
    if (!key) co_return call.responder->reject(std::move(key).error());
    auto source_args = args.any("args");
    if (!source_args) co_return call.responder->reject(std::move(source_args).error());

    // The three arguments are moved into the call and must not be read after this point.
    const auto options = co_await context.services->source_options->get_source_options(
        std::move(*group), std::move(*key), std::move(*source_args));
    call.responder->resolve(success_envelope(domain::to_json(options)));
}

boost::asio::awaitable<void> browse_registry(CommandContext context, IpcCall call) {
    // This reference is used again after the co_await, so the object behind it has to outlive the
    // wait for the registry.
    const auto& marketplace = *context.runtime->marketplace;
    auto catalogue = co_await marketplace.registry->list_plugins();
    if (!catalogue) co_return call.responder->resolve(failure_envelope(catalogue.error()));
    // Read after the registry answered, so the views show the catalog as it is now.
    auto entries = marketplace.catalog->list_entries();
    if (!entries) co_return call.responder->resolve(failure_envelope(entries.error()));
    // Unlike the entries, the links come without a failure to check.
    const auto links = marketplace.catalog->development_links();
    const auto views = plugin::build_package_views(*catalogue, *entries, links, marketplace.app_version);
    call.responder->resolve(success_envelope(plugin::to_json(views)));
}

// Follows the same sequence as browse_registry, but compares only catalogue, entries and
// application version; development links play no part. The entries are read after the wait here
// too, so a change made meanwhile is counted.
boost::asio::awaitable<void> check_marketplace_updates(CommandContext context, IpcCall call) {
    const auto& marketplace = *context.runtime->marketplace;
    auto catalogue = co_await marketplace.registry->list_plugins();
    if (!catalogue) co_return call.responder->resolve(failure_envelope(catalogue.error()));
    auto entries = marketplace.catalog->list_entries();
    if (!entries) co_return call.responder->resolve(failure_envelope(entries.error()));
    const auto updates = plugin::build_package_updates(*catalogue, *entries, marketplace.app_version);
    call.responder->resolve(success_envelope(plugin::to_json(updates)));
}

// Awaits nothing: the answer carries what install_package_spawn returns at once, whereas
// remove_package holds its answer until the removal has ended.
boost::asio::awaitable<void> install_package(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto package_id = args.text("packageId");
    if (!package_id) co_return call.responder->reject(std::move(package_id).error());
    call.responder->resolve(
        envelope(context.runtime->plugin_service->install_package_spawn(std::move(*package_id))));
}

boost::asio::awaitable<void> remove_package(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto package_id = args.text("packageId");
    if (!package_id) co_return call.responder->reject(std::move(package_id).error());
    const auto removed = co_await context.runtime->plugin_service->remove_package(std::move(*package_id));
    // Success and failure of the removal both go through envelope, so neither needs a branch here.
    call.responder->resolve(envelope(removed));
}

}  // namespace commands
}  // namespace quorvane::desktop
