#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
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

// What the setup's steps build and hand on to the later ones. `built` holds what outlives the
// setup; declared first, it is also let go of last.
struct Setup {
    std::shared_ptr<Application> built;
    AppHandle app;
    async::PoolExecutor executor;
    // The LAN server's own loop: a press is read, run, written and broadcast on its one thread.
    async::LoopExecutor loop;
    std::filesystem::path installed_plugins;
    std::filesystem::path development_plugins;
    std::filesystem::path builtin_plugins;
    // The rest is filled in by the steps, in their order.
    std::shared_ptr<StoreFile> store_file = nullptr;
    std::shared_ptr<application::SettingsService> settings = nullptr;
    std::uint16_t port = 0;
    std::shared_ptr<application::PluginCatalogPort> catalog = nullptr;
    std::shared_ptr<async::SteadyClock> clock = nullptr;
    std::shared_ptr<server::GrantStore> grants = nullptr;
    std::shared_ptr<RegistryClientAdapter> registry = nullptr;
    std::shared_ptr<application::PluginService> plugin_service = nullptr;
    std::shared_ptr<server::PendingApprovals> approvals = nullptr;
    std::shared_ptr<server::LiveSessionRegistry> sessions = nullptr;
    std::shared_ptr<HttpPortRecord> http_port = nullptr;
    std::shared_ptr<ServerStartErrorSlot> server_start_error = nullptr;
    std::shared_ptr<Lifecycle> lifecycle = nullptr;
};

// The application data folder, created private when missing, and the resources; nothing on
// failure (logged).
std::optional<Folders> resolve_private_folders() {
    auto folders = resolve_folders(current_folder_environment());
    if (!folders) {
        log::error(log_target, "panic", {{"error", folders.error()}});
        return std::nullopt;
    }
    if (auto created = create_private_folder(folders->application_data); !created) {
        log::error(log_target, "panic", {{"error", created.error()}});
        return std::nullopt;
    }
    log::info(log_target, "Folders resolved",
              {{"application_data", folders->application_data.string()},
               {"resources", folders->resources.string()}});
    return std::move(*folders);
}

// The application with its pools running, and the executors and plugin folders of the later steps.
Setup start_pools(Folders folders, const AppHandle& app, std::shared_ptr<ShutdownBound> bound) {
    auto built = std::make_shared<Application>(std::move(folders));
    built->app = app;
    built->bound = std::move(bound);
    built->pools.start();
    const auto& data = built->folders.application_data;
    return Setup{
        .built = built,
        .app = app,
        .executor = built->pools.executor(),
        .loop = built->pools.loop_executor(),
        .installed_plugins = data / "plugins",
        .development_plugins = data / "development-plugins",
        .builtin_plugins = built->folders.resources / "plugins",
    };
}

// The store file and its first readers: the settings, and the plugin catalog's development links.
void open_settings_and_catalog(Setup& setup) {
    Application& built = *setup.built;
    // One store file behind the settings, the development links and the persistent state.
    setup.store_file = open_store_file(built.folders.application_data);
    // Every reader and the one writer of the application settings share this service.
    setup.settings =
        std::make_shared<application::SettingsService>(std::make_shared<JsonSettingsStore>(setup.store_file));
    setup.port = setup.settings->get_settings().port;

    built.catalog = std::make_shared<plugin::PluginCatalog>(
        plugin::CatalogFolders{.built_in = setup.builtin_plugins,
                               .installed = setup.installed_plugins,
                               .development = setup.development_plugins},
        std::make_shared<JsonDevelopmentLinkStore>(setup.store_file));
    setup.catalog = built.catalog;
}

// The plugin runtime, rid of the processes a crashed run left, and the plugin service over it.
void start_plugin_runtime(Setup& setup) {
    Application& built = *setup.built;
    const auto& data = built.folders.application_data;
    setup.clock = std::make_shared<async::SteadyClock>();
    setup.grants = std::make_shared<server::GrantStore>(setup.clock, setup.executor);
    auto status = std::make_shared<PluginStatusAdapter>(setup.app);
    RegistryClientOptions registry_options;
    const auto stored_registry = setup.store_file->get("registry");
    registry_options.base_url = read_registry_url(stored_registry ? &*stored_registry : nullptr);
    setup.registry = std::make_shared<RegistryClientAdapter>(*built.blocking, std::move(registry_options));

    built.plugin_runtime = std::make_shared<plugin::PluginRuntime>(
        setup.catalog,
        plugin::PluginRuntimeConfig{.plugins_folder = setup.installed_plugins,
                                    .development_folder = setup.development_plugins,
                                    .built_in_log_folder = data / "logs" / "plugins",
                                    .server_port = setup.port,
                                    .process_record_folder = data / "plugin-processes",
                                    .resolve_program = {}},
        setup.executor, setup.clock, setup.grants, status);
    // The single-instance lock is held, so every record left there is a crashed run's.
    built.plugin_runtime->end_left_over_processes();
    auto installer = std::make_shared<plugin::FolderPackageInstaller>(
        setup.installed_plugins, [catalog = std::weak_ptr(built.catalog)] {
            if (auto held = catalog.lock()) held->reload_catalog();
        });
    setup.plugin_service = application::PluginService::create(
        setup.catalog, built.plugin_runtime, setup.registry, installer,
        std::make_shared<InstallationNotifierAdapter>(setup.app), setup.executor, *built.blocking);
}

// What the commands and the window reach beside the services: the lifecycle with its exit
// handlers, the approvals, the live sessions and the plugin request broker.
void build_app_runtime(Setup& setup) {
    Application& built = *setup.built;
    auto marketplace = std::make_shared<MarketplaceContext>(MarketplaceContext{
        .app_version = std::string(app_version), .catalog = setup.catalog, .registry = setup.registry});
    setup.approvals =
        std::make_shared<server::PendingApprovals>(std::make_shared<ClientApprovalAdapter>(setup.app));
    setup.sessions = std::make_shared<server::LiveSessionRegistry>();
    setup.http_port = std::make_shared<HttpPortRecord>();
    setup.server_start_error = std::make_shared<ServerStartErrorSlot>();
    // No grant revoker: the runtime's stop_all ends by revoking every plugin grant itself.
    setup.lifecycle = std::make_shared<Lifecycle>(setup.executor,
                                                  std::make_shared<PluginServiceStopper>(setup.plugin_service),
                                                  setup.http_port, nullptr, built.bound);
    built.runtime = std::make_shared<AppRuntime>(AppRuntime{
        .plugin_service = setup.plugin_service,
        .marketplace = marketplace,
        .settings = setup.settings,
        .http_port = setup.http_port,
        .server_start_error = setup.server_start_error,
        .lifecycle = setup.lifecycle,
        .approvals = setup.approvals,
        .plugin_auth = setup.grants,
        .sessions = setup.sessions,
    });
    install_exit_handlers(setup.app, setup.lifecycle, setup.settings);
    built.broker = std::make_shared<server::RequestBroker>(setup.sessions, setup.clock);
}

// False when the database cannot be opened or migrated (logged).
bool open_app_database(Application& built) {
    const auto& data = built.folders.application_data;
    auto database = state::open_database(data);
    if (!database) {
        log::error(log_target, "Database setup failed", {{"error", database.error().text()}});
        return false;
    }
    built.database = std::move(*database);
    log::info(log_target, "Database ready", {{"path", (data / "db.sqlite").string()}});
    return true;
}

// The application services over the database, with the adapters and plugin gateways they use.
void build_services(Setup& setup) {
    Application& built = *setup.built;
    const auto& data = built.folders.application_data;
    // Uploads come only from the files the editor's open dialog put into its upload folder.
    auto file_store = std::make_shared<FileStoreAdapter>(data, std::vector{data / editor_upload_folder});
    auto persistent_state = std::make_shared<JsonPersistentStateStore>(setup.store_file);
    auto broadcaster = std::make_shared<EventBroadcasterAdapter>(
        setup.app, std::make_shared<server::SessionBroadcaster>(setup.sessions, setup.loop));
    auto presence = std::make_shared<ClientPresenceAdapter>(setup.sessions);
    auto sound = std::make_shared<AudioPlayerAdapter>();
    built.sound = sound;
    auto process_check = std::make_shared<SystemQueryAdapter>(*built.blocking);

    auto variable_store = domain::VariableStore::create();
    const auto& catalog = setup.catalog;
    auto query_gateway = std::make_shared<server::PluginGateway>(catalog, built.broker, std::chrono::seconds(1));
    auto options_gateway = std::make_shared<server::PluginGateway>(catalog, built.broker, std::chrono::seconds(1));
    auto action_gateway = std::make_shared<server::PluginGateway>(catalog, built.broker, std::chrono::seconds(30));

    built.services = app_services_new(*built.database, data, file_store, persistent_state, broadcaster, presence,
                                      sound, process_check, query_gateway, options_gateway, action_gateway, catalog,
                                      variable_store, setup.executor, setup.loop, built.blocking, setup.clock);
    log::info(log_target, "Services ready");
}

// The editor page's way in; without it the application still serves its LAN surfaces.
void start_editor(Setup& setup) {
    const std::shared_ptr<Application>& built = setup.built;
    EditorHostOptions editor_options;
    editor_options.app_version = std::string(app_version);
    editor_options.updater_settings = [store_file = setup.store_file] {
        const auto stored = store_file->get("updater");
        return read_updater_settings(stored ? &*stored : nullptr);
    };
    editor_options.run_blocking = [blocking = built->blocking->executor()](std::function<void()> work) {
        boost::asio::post(blocking, std::move(work));
    };
    auto editor = start_editor_host(
        setup.executor, setup.app,
        [weak = std::weak_ptr(built)]() -> std::optional<CommandContext> {
            if (auto held = weak.lock()) return command_context(*held);
            return std::nullopt;
        },
        built->folders.application_data, [http_port = setup.http_port] { return http_port->get(); },
        std::move(editor_options));
    if (editor) {
        built->editor_host = std::move(*editor);
    } else {
        log::error(log_target, "Editor host could not start", {{"error", editor.error()}});
    }
}

// Spawns the start-up task (servers, plugins, default profile, client state, "setup complete").
void spawn_startup(Setup& setup) {
    Application& built = *setup.built;
    const auto& data = built.folders.application_data;
    built.config = ServerConfig{
        .client_folder = built.folders.resources / "client",
        .application_data = data,
        .builtin_plugins = setup.builtin_plugins,
        .control_file = data / std::string(server::control_file_name),
        .development_plugins = setup.development_plugins,
        .app_version = std::string(app_version),
        .http_port = setup.port,
    };
    async::spawn(setup.executor,
                 run_startup(StartupParts{
                     .app = setup.app,
                     .executor = setup.executor,
                     .server_executor = setup.loop,
                     .plugin_service = setup.plugin_service,
                     .services = built.services,
                     .server_context =
                         handler_context(built, built.services, setup.sessions, setup.settings, setup.grants),
                     .approvals = setup.approvals,
                     .plugin_runtime = built.plugin_runtime,
                     .config = built.config,
                     .start_control_channel = control_channel_starter(),
                     .lifecycle = setup.lifecycle,
                     .server_start_error = setup.server_start_error,
                     .server_bound =
                         [runtime = std::weak_ptr(built.plugin_runtime)](std::uint16_t bound) {
                             if (auto held = runtime.lock()) held->set_server_port(bound);
                         },
                 }),
                 "startup");
    built.startup_spawned = true;
}

}  // namespace

std::shared_ptr<Application> bootstrap_setup(WindowLayer& window_layer, std::shared_ptr<ShutdownBound> bound) {
    // Everything the process creates (database, stores, control file, logs) is private to the user.
    ::umask(077);
    const AppHandle app = window_layer.handle();
    log::set_filter_from_environment();
    log::info(log_target, "setup started");

    auto folders = resolve_private_folders();
    if (!folders) return nullptr;
    Setup setup = start_pools(std::move(*folders), app, std::move(bound));
    open_settings_and_catalog(setup);
    start_plugin_runtime(setup);
    build_app_runtime(setup);
    if (!open_app_database(*setup.built)) return nullptr;
    build_services(setup);
    // A tray that cannot be built is simply missing.
    (void)build_tray_menu(app, setup.lifecycle, *setup.settings);
    start_editor(setup);
    spawn_startup(setup);
    return setup.built;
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
