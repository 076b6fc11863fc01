#include "desktop/lib.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include "desktop/bootstrap.hpp"
#include "desktop/lifecycle/shutdown_bound.hpp"
#include "desktop/logging/logging.hpp"
#include "desktop/platform/folders.hpp"
#include "desktop/platform/restart.hpp"
#include "desktop/platform/single_instance.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop_lib {

namespace {
constexpr const char* log_target = "desktop_lib::app";

void on_broken_pipe(int) {}
}  // namespace

int run() {
    // A reader of standard output that went away must not end the process: writes then fail with
    // EPIPE, which the console sink tolerates. A handler, not SIG_IGN, so that the processes the
    // application starts get the default back at exec.
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = on_broken_pipe;
    broken_pipe.sa_flags = SA_RESTART;
    sigemptyset(&broken_pipe.sa_mask);
    ::sigaction(SIGPIPE, &broken_pipe, nullptr);
    // Read now: an update may replace the file before a restart needs its name.
    (void)desktop::running_executable();

    auto folders = desktop::resolve_folders(desktop::current_folder_environment());
    std::optional<std::filesystem::path> application_data;
    if (folders) application_data = folders->application_data;

    // A second launch only asks the running copy to show itself: no logs, database, ports or plugins.
    std::unique_ptr<desktop::SingleInstance> instance;
    std::optional<std::string> instance_problem;
    if (application_data) {
        auto claim = desktop::claim_single_instance(*application_data);
        if (claim && std::holds_alternative<desktop::OtherInstanceRunning>(*claim)) return 0;
        if (claim) {
            instance = std::move(std::get<std::unique_ptr<desktop::SingleInstance>>(*claim));
        } else {
            instance_problem = claim.error();
        }
    }

    auto logging = desktop::init_logging(application_data);
    if (!logging) {
        std::fprintf(stderr, "%s\n", logging.error().c_str());
        return 1;
    }
    if (instance_problem) {
        log::warn(log_target, "Running without the single-instance lock", {{"error", *instance_problem}});
    }

    // Past its bound the shutdown ends the process anyway; a restart still starts it again.
    auto bound = std::make_shared<desktop::ShutdownBound>(desktop::shutdown_limit);
    int code = 0;
    {
        desktop::WindowLayer window_layer;
        const desktop::AppHandle app = window_layer.handle();
        app.set_second_instance_handler([](const desktop::AppHandle& handle) {
            log::info(log_target, "Revealing the main window for a second launch");
            desktop::on_second_instance(handle);
        });
        if (instance) {
            if (auto served = instance->serve([app] { app.second_instance(); }); !served) {
                log::warn(log_target, "Second launches cannot reach this instance", {{"error", served.error()}});
            }
        }
        std::shared_ptr<desktop::Application> application;
        code = window_layer.run([&] {
            application = desktop::bootstrap_setup(window_layer, bound);
            if (!application) {
                log::error(log_target, "panic", {{"error", "Failed to setup app: setup hook failed"}});
                return false;
            }
            // The main window appears at every start, a restart's included.
            desktop::reveal_main_window(app);
            return true;
        });
        // The restart code only tells this function to start the process again; the run itself
        // ended cleanly.
        const bool restarting = code == desktop::restart_exit_code;
        log::info("desktop_lib::lifecycle", "Application exiting",
                  {{"code", restarting ? 0 : code}, {"restart", restarting}});
        // Armed with the restart code, a restart cut short by the bound still starts again.
        bound->arm(code, "releasing the application");
        application.reset();
        bound->step("closing the window layer");
    }
    bound->disarm();
    if (code != desktop::restart_exit_code) return code;

    log::info(log_target, "Restarting");
    if (instance) instance->release();
    log::flush();
    auto restarted = desktop::restart_process(desktop::current_arguments());
    log::error(log_target, "Restart failed", {{"error", restarted.error()}});
    return 1;
}

}  // namespace quorvane::desktop_lib
