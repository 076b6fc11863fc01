#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "application/engine/action_service.hpp"
#include "application/notifier.hpp"
#include "application/services/client_service.hpp"
#include "application/services/plugin_service.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "application/services/settings_service.hpp"
#include "desktop/adapters/audio.hpp"
#include "desktop/adapters/event_broadcaster.hpp"
#include "desktop/adapters/file_store.hpp"
#include "desktop/adapters/notification_adapters.hpp"
#include "desktop/adapters/registry_client.hpp"
#include "desktop/adapters/settings_store.hpp"
#include "desktop/adapters/system_query.hpp"
#include "desktop/app_services.hpp"
#include "desktop/app_state.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/lifecycle/app_exit.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "desktop/lifecycle/shutdown_bound.hpp"
#include "desktop/platform/folders.hpp"
#include "desktop/startup.hpp"
#include "desktop/window/editor_host.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/window_layer.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/runtime.hpp"
#include "kit/async/spawn.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "plugin/catalog.hpp"
#include "plugin/marketplace/package_installer.hpp"
#include "plugin/runtime.hpp"
#include "server/approval/approval_registry.hpp"
#include "server/control/control_channel.hpp"
#include "server/control/control_file.hpp"
#include "server/gateway/plugin_gateway.hpp"
#include "server/plugin_auth.hpp"
#include "server/plugin_request.hpp"
#include "server/session/broadcaster.hpp"
#include "server/session/live_session_registry.hpp"
#include "server/session/session_wiring.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_event_repository.hpp"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::bootstrap";
// The configuration names the version; the project's VERSION file must agree with it.
static_assert(std::string_view(QUORVANE_VERSION) == app_version);

class PluginServiceStopper final : public PluginStopper {
public:
    explicit PluginServiceStopper(std::shared_ptr<application::PluginService> service)
        : service_(std::move(service)) {}
    boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() override {
        return service_->stop_all();
    }

private:
    std::shared_ptr<application::PluginService> service_;
};

// A member of a locked service, sharing the ownership of the whole.
template <typename Member, typename Owner>
std::shared_ptr<Member> part_of(const std::shared_ptr<Owner>& owner, Member& member) {
    return std::shared_ptr<Member>(owner, &member);
}

}  // namespace

struct Application {
    explicit Application(Folders found) : folders(std::move(found)) {}
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Declared first, so it goes last; it stops the tasks, joins the blocking pool, then destroys
    // the task pool.
    async::Runtime pools;
    async::TaskPool& tasks = pools.tasks();
    const std::shared_ptr<async::BlockingPool>& blocking = pools.shared_blocking();

    Folders folders;
    std::optional<AppHandle> app;
    std::shared_ptr<AppRuntime> runtime;
    std::shared_ptr<AppServices> services;
    std::shared_ptr<plugin::PluginCatalog> catalog;
    std::shared_ptr<plugin::PluginRuntime> plugin_runtime;
    std::shared_ptr<server::RequestBroker> broker;
    std::optional<state::Database> database;
    ServerConfig config;
    std::shared_ptr<EditorHost> editor_host;
    std::shared_ptr<AudioPlayerAdapter> sound;
    std::shared_ptr<ShutdownBound> bound;
    bool startup_spawned = false;

    void step(const char* name) const {
        if (bound) bound->step(name);
    }
};

Application::~Application() {
    // An application dropped without an exit (a test, a failed run) still stops its plugin
    // processes and servers in order.
    // Without a start-up task the shutdown would wait for its outcome forever; nothing started then.
    if (startup_spawned && runtime && runtime->lifecycle) {
        step("waiting for the shutdown");
        auto finished = boost::asio::co_spawn(
            tasks.executor(),
            [](std::shared_ptr<Lifecycle> owner) -> boost::asio::awaitable<bool> {
                co_return co_await owner->request_shutdown();
            }(runtime->lifecycle),
            boost::asio::use_future);
        // Bounded by the plugins' own exit waits; a stuck stop must not hang the process.
        if (finished.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            log::error(log_target, "Shutdown did not finish before the application was dropped");
        }
    }
    step("stopping the editor host");
    if (editor_host) editor_host->stop();
    // The window layer's handlers hold the lifecycle, whose services hold the layer's handle:
    // dropping them breaks that cycle.
    if (app) {
        app->set_run_event_handler({});
        app->set_window_event_handler({});
        if (auto tray = app->tray_icon(tray_icon_id)) app->set_tray_icon(std::move(*tray), {}, {});
    }
    // A sound still playing would hold its thread, and the join below, to its end.
    if (sound) sound->stop_all();
    step("stopping the tasks and waiting for the blocking work");
    pools.shutdown();
    // Its threads post a sound's end to the loop, which must still exist.
    if (sound) sound->join();
    step("releasing the application");
}

namespace {

server::HandlerContext handler_context(const Application& built, const std::shared_ptr<AppServices>& services,
                                       std::shared_ptr<server::LiveSessionRegistry> sessions,
                                       std::shared_ptr<const application::SettingsService> settings,
                                       std::shared_ptr<server::GrantStore> grants) {
    server::HandlerContext context;
    context.registry = std::move(sessions);
    context.clients = part_of(services->clients, services->clients->service);
    context.clients_lock = part_of(services->clients, services->clients->lock);
    context.client_state = services->client_state;
    context.notifier = services->notifier;
    context.plugin_settings = part_of(services->plugin_settings, services->plugin_settings->service);
    context.settings_lock = part_of(services->plugin_settings, services->plugin_settings->lock);
    context.variables = services->variable_store;
    context.catalog = built.catalog;
    context.settings = std::move(settings);
    context.runs =
        std::make_shared<server::EngineActionRuns>(part_of(services->actions, services->actions->service),
                                                   part_of(services->actions, services->actions->lock));
    context.events_lock = std::make_shared<async::AsyncMutex>();
    context.events = std::make_shared<state::SqliteEventRepository>();
    context.event_groups = std::make_shared<state::SqliteEventGroupRepository>();
    context.database = built.database;
    context.broker = built.broker;
    context.grants = std::move(grants);
    context.parsing = built.blocking;
    return context;
}

ControlChannelStarter control_channel_starter() {
    return
        [](const async::PoolExecutor& executor, std::shared_ptr<application::PluginService> plugins,
           const std::filesystem::path& control_file,
           const std::string& version) -> Result<std::shared_ptr<server::ControlChannelHandle>, std::string> {
            auto started = server::start_control_channel(executor, std::move(plugins), control_file, version);
            if (!started) return fail(std::move(started.error()));
            return std::shared_ptr<server::ControlChannelHandle>(std::move(*started));
        };
}

}  // namespace

std::shared_ptr<Application> bootstrap_setup(WindowLayer& window_layer, std::shared_ptr<ShutdownBound> bound) {
    // Everything the process creates (database, stores, control file, logs) is private to the user.
    ::umask(077);
    const AppHandle app = window_layer.handle();
    log::set_filter_from_environment();
    log::info(log_target, "setup started");

    auto folders = resolve_folders(current_folder_environment());
    if (!folders) {
        log::error(log_target, "panic", {{"error", folders.error()}});
        return nullptr;
    }
    if (auto created = create_private_folder(folders->application_data); !created) {
        log::error(log_target, "panic", {{"error", created.error()}});
        return nullptr;
    }
    log::info(log_target, "Folders resolved",
              {{"application_data", folders->application_data.string()},
               {"resources", folders->resources.string()}});

    auto built = std::make_shared<Application>(std::move(*folders));
    built->app = app;
    built->bound = bound;
    built->pools.start();
    const async::PoolExecutor executor = built->pools.executor();
    // The LAN server's own loop: a press is read, run, written and broadcast on its one thread.
    const async::LoopExecutor loop = built->pools.loop_executor();
    const auto& data = built->folders.application_data;
    const auto installed_plugins = data / "plugins";
    const auto development_plugins = data / "development-plugins";
    const auto builtin_plugins = built->folders.resources / "plugins";

    // One store file behind the settings, the development links and the persistent state.
    const auto store_file = open_store_file(data);
    // Every reader and the one writer of the application settings share this service.
    auto settings = std::make_shared<application::SettingsService>(std::make_shared<JsonSettingsStore>(store_file));
    const std::uint16_t port = settings->get_settings().port;

    built->catalog = std::make_shared<plugin::PluginCatalog>(
        plugin::CatalogFolders{
            .built_in = builtin_plugins, .installed = installed_plugins, .development = development_plugins},
        std::make_shared<JsonDevelopmentLinkStore>(store_file));
    const std::shared_ptr<application::PluginCatalogPort> catalog = built->catalog;

    auto clock = std::make_shared<async::SteadyClock>();
    auto grants = std::make_shared<server::GrantStore>(clock, executor);
    auto status = std::make_shared<PluginStatusAdapter>(app);
    RegistryClientOptions registry_options;
    const auto stored_registry = store_file->get("registry");
    registry_options.base_url = read_registry_url(stored_registry ? &*stored_registry : nullptr);
    auto registry = std::make_shared<RegistryClientAdapter>(*built->blocking, std::move(registry_options));

    built->plugin_runtime = std::make_shared<plugin::PluginRuntime>(
        catalog,
        plugin::PluginRuntimeConfig{.plugins_folder = installed_plugins,
                                    .development_folder = development_plugins,
                                    .built_in_log_folder = data / "logs" / "plugins",
                                    .server_port = port,
                                    .process_record_folder = data / "plugin-processes",
                                    .resolve_program = {}},
        executor, clock, grants, status);
    // The single-instance lock is held, so every record left there is a crashed run's.
    built->plugin_runtime->end_left_over_processes();
    auto installer = std::make_shared<plugin::FolderPackageInstaller>(
        installed_plugins, [catalog = std::weak_ptr(built->catalog)] {
            if (auto held = catalog.lock()) held->reload_catalog();
        });
    auto plugin_service = application::PluginService::create(
        catalog, built->plugin_runtime, registry, installer,
        std::make_shared<InstallationNotifierAdapter>(app), executor, *built->blocking);

    auto marketplace = std::make_shared<MarketplaceContext>(MarketplaceContext{
        .app_version = std::string(app_version), .catalog = catalog, .registry = registry});
    auto approvals = std::make_shared<server::PendingApprovals>(std::make_shared<ClientApprovalAdapter>(app));
    auto sessions = std::make_shared<server::LiveSessionRegistry>();
    auto http_port = std::make_shared<HttpPortRecord>();
    auto server_start_error = std::make_shared<ServerStartErrorSlot>();
    // No grant revoker: the runtime's stop_all ends by revoking every plugin grant itself.
    auto lifecycle = std::make_shared<Lifecycle>(
        executor, std::make_shared<PluginServiceStopper>(plugin_service), http_port, nullptr, bound);
    built->runtime = std::make_shared<AppRuntime>(AppRuntime{
        .plugin_service = plugin_service,
        .marketplace = marketplace,
        .settings = settings,
        .http_port = http_port,
        .server_start_error = server_start_error,
        .lifecycle = lifecycle,
        .approvals = approvals,
        .plugin_auth = grants,
        .sessions = sessions,
    });
    install_exit_handlers(app, lifecycle, settings);
    built->broker = std::make_shared<server::RequestBroker>(sessions, clock);

    auto database = state::open_database(data);
    if (!database) {
        log::error(log_target, "Database setup failed", {{"error", database.error().text()}});
        return nullptr;
    }
    built->database = std::move(*database);
    log::info(log_target, "Database ready", {{"path", (data / "db.sqlite").string()}});

    // Uploads come only from the files the editor's open dialog put into its upload folder.
    auto file_store = std::make_shared<FileStoreAdapter>(data, std::vector{data / editor_upload_folder});
    auto persistent_state = std::make_shared<JsonPersistentStateStore>(store_file);
    auto broadcaster = std::make_shared<EventBroadcasterAdapter>(
        app, std::make_shared<server::SessionBroadcaster>(sessions, loop));
    auto presence = std::make_shared<ClientPresenceAdapter>(sessions);
    auto sound = std::make_shared<AudioPlayerAdapter>();
    built->sound = sound;
    auto process_check = std::make_shared<SystemQueryAdapter>(*built->blocking);

    auto variable_store = domain::VariableStore::create();
    auto query_gateway =
        std::make_shared<server::PluginGateway>(catalog, built->broker, std::chrono::seconds(1));
    auto options_gateway =
        std::make_shared<server::PluginGateway>(catalog, built->broker, std::chrono::seconds(1));
    auto action_gateway =
        std::make_shared<server::PluginGateway>(catalog, built->broker, std::chrono::seconds(30));

    built->services =
        app_services_new(*built->database, data, file_store, persistent_state, broadcaster, presence, sound,
                         process_check, query_gateway, options_gateway, action_gateway, catalog,
                         variable_store, executor, loop, built->blocking, clock);
    log::info(log_target, "Services ready");

    // A tray that cannot be built is simply missing.
    (void)build_tray_menu(app, lifecycle, *settings);

    // The editor page's way in; without it the application still serves its LAN surfaces.
    EditorHostOptions editor_options;
    editor_options.app_version = std::string(app_version);
    editor_options.updater_settings = [store_file] {
        const auto stored = store_file->get("updater");
        return read_updater_settings(stored ? &*stored : nullptr);
    };
    editor_options.run_blocking = [blocking = built->blocking->executor()](std::function<void()> work) {
        boost::asio::post(blocking, std::move(work));
    };
    auto editor = start_editor_host(
        executor, app,
        [weak = std::weak_ptr(built)]() -> std::optional<CommandContext> {
            if (auto held = weak.lock()) return command_context(*held);
            return std::nullopt;
        },
        data, [http_port] { return http_port->get(); }, std::move(editor_options));
    if (editor) {
        built->editor_host = std::move(*editor);
    } else {
        log::error(log_target, "Editor host could not start", {{"error", editor.error()}});
    }

    built->config = ServerConfig{
        .client_folder = built->folders.resources / "client",
        .application_data = data,
        .builtin_plugins = builtin_plugins,
        .control_file = data / std::string(server::control_file_name),
        .development_plugins = development_plugins,
        .app_version = std::string(app_version),
        .http_port = port,
    };
    async::spawn(executor,
                 run_startup(StartupParts{
                     .app = app,
                     .executor = executor,
                     .server_executor = loop,
                     .plugin_service = plugin_service,
                     .services = built->services,
                     .server_context = handler_context(*built, built->services, sessions, settings, grants),
                     .approvals = approvals,
                     .plugin_runtime = built->plugin_runtime,
                     .config = built->config,
                     .start_control_channel = control_channel_starter(),
                     .lifecycle = lifecycle,
                     .server_start_error = server_start_error,
                     .server_bound =
                         [runtime = std::weak_ptr(built->plugin_runtime)](std::uint16_t bound) {
                             if (auto held = runtime.lock()) held->set_server_port(bound);
                         },
                 }),
                 "startup");
    built->startup_spawned = true;
    return built;
}

CommandContext command_context(const Application& application) {
    return CommandContext{.app = *application.app,
                          .services = application.services,
                          .runtime = application.runtime,
                          .tasks = const_cast<Application&>(application).pools.executor()};
}

const ServerConfig& server_config(const Application& application) {
    return application.config;
}

}  // namespace quorvane::desktop
