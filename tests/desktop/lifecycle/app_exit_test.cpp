#include "desktop/lifecycle/app_exit.hpp"

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "kit/log/sink.hpp"
#include "application/services/settings_service.hpp"
#include "tests/support/application/memory_settings_store.hpp"
#include "tests/support/application/run_task.hpp"

namespace quorvane::desktop {
namespace {

// Stops at once, after failing as many times as the test has set beforehand.
class CountingPlugins final : public PluginStopper {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() override {
        ++calls;
        // fetch_sub gives the value before the subtraction. With failures at 1, the first call
        // sees 1 and fails, and the next sees 0 and succeeds. The count then goes below zero,
        // which still means success.
        if (failures.fetch_sub(1) > 0) co_return fail(domain::DomainError(domain::DomainError::PluginNotFound{"stuck"}));
        co_return Result<void, domain::DomainError>{};
    }
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
};

class CountingServers final : public RunningServers {
public:
    boost::asio::awaitable<void> stop() override {
        ++stops;
        co_return;
    }
    std::atomic<int> stops{0};
};

// Runs an action whenever a given message is logged (from whichever thread logs it).
class OnMessage final : public log::Sink {
public:
    OnMessage(std::string message, std::function<void()> action)
        : message_(std::move(message)), action_(std::move(action)) {}
    void write(const log::Record& record) override {
        // The text must match in full. The action runs inside the logging call, so one that logged
        // the same message would end up here again.
        if (record.event.message == message_) action_();
    }

private:
    std::string message_;
    std::function<void()> action_;
};

class AppExitTest : public ::testing::Test {
protected:
    AppExitTest() : pool_(2) {
        // The pool is running before the lifecycle gets its executor.
        pool_.start();
        lifecycle_ = std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_, nullptr);
        lifecycle_->finish_startup();
        settings_ = std::make_shared<application::SettingsService>(std::make_shared<testing::MemorySettingsStore>());
    }
    ~AppExitTest() override {
        pool_.stop();
        pool_.join();
    }
    // Goes through the same service object that the handlers are given. Every other setting keeps
    // its default.
    void use_tray(bool tray) {
        domain::Settings settings;
        settings.tray = tray;
        ASSERT_TRUE(settings_->set_settings(settings).has_value());
    }

    async::TaskPool pool_;
    std::shared_ptr<CountingPlugins> plugins_ = std::make_shared<CountingPlugins>();
    std::shared_ptr<CountingServers> servers_ = std::make_shared<CountingServers>();
    std::shared_ptr<Lifecycle> lifecycle_;
    std::shared_ptr<application::SettingsService> settings_;
};

// No settings are saved here, so this relies on the tray being off by default.
TEST_F(AppExitTest, TheCloseButtonWithoutTrayShutsDownAndExitsWithZero) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    install_exit_handlers(app, lifecycle_, settings_);
    const int code = layer.run([&] {
        app.request_close(std::string(main_window_label));
        return true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_TRUE(lifecycle_->shutdown_requested());
}

TEST_F(AppExitTest, ExitRequestsKeepTheirCodeAndRestartRunsTheShutdownFirst) {
    struct Row {
        int requested;
        int expected;
    };
    // Each row has its own lifecycle and layer, but the plugins are shared, so stops are counted
    // from calls_before. Code 7 and the restart code must both come out unchanged after one stop.
    for (const Row& row : {Row{7, 7}, Row{restart_exit_code, restart_exit_code}}) {
        auto lifecycle = std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_, nullptr);
        lifecycle->finish_startup();
        WindowLayer layer;
        const AppHandle app = layer.handle();
        install_exit_handlers(app, lifecycle, settings_);
        const int calls_before = plugins_->calls.load();
        EXPECT_EQ(layer.run([&] {
            app.exit(row.requested);
            return true;
        }),
                  row.expected);
        EXPECT_EQ(plugins_->calls.load(), calls_before + 1);
    }
    // The last window closing asks to exit without a code: 0.
    auto lifecycle = std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_, nullptr);
    lifecycle->finish_startup();
    WindowLayer layer;
    const AppHandle app = layer.handle();
    // Only the run-event handler is set, without install_exit_handlers, so the exit request comes
    // from the layer itself.
    app.set_run_event_handler(
        [lifecycle](const AppHandle& handle, ExitRequest& request) { handle_run_event(handle, lifecycle, request); });
    EXPECT_EQ(layer.run([&] {
        app.request_close(std::string(main_window_label));
        return true;
    }),
              0);
    EXPECT_TRUE(lifecycle->shutdown_requested());
}

TEST_F(AppExitTest, RestartAfterShutdownAsksTheLayerToRestartOnlyWhenTheShutdownSucceeded) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    install_exit_handlers(app, lifecycle_, settings_);
    EXPECT_EQ(layer.run([&] {
        // Spawned on the pool, so the callback returns at once and the loop is free to take the
        // restart request. The plugins stop at the first try, so the restart goes ahead.
        boost::asio::co_spawn(pool_.executor(), restart_after_shutdown(app, lifecycle_), boost::asio::detached);
        return true;
    }),
              restart_exit_code);
}

TEST_F(AppExitTest, SigtermGoesThroughTheOrderlyShutdownAndExitsWithZero) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    install_exit_handlers(app, lifecycle_, settings_);
    // Attaching is a coroutine and is run to its end here, so the shutdown knows the servers
    // before the signal comes.
    ASSERT_TRUE(testing::TaskRunner().run(lifecycle_->attach_servers(servers_)));
    log::CaptureSink capture;
    const int code = layer.run([] {
        // Raised only after the handlers are installed: by default SIGTERM would end the test
        // process.
        std::raise(SIGTERM);
        return true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_EQ(servers_->stops.load(), 1);
    EXPECT_TRUE(capture.contains(log::Level::Info, "desktop_lib::window", "Exit requested by signal",
                                 {{"signal", SIGTERM}}));
}

TEST_F(AppExitTest, WithTrayOnTheCloseButtonHidesTheWindowAndKeepsEverythingRunning) {
    use_tray(true);
    WindowLayer layer;
    const AppHandle app = layer.handle();
    install_exit_handlers(app, lifecycle_, settings_);
    std::optional<WindowView> after_close;
    EXPECT_EQ(layer.run([&] {
        app.request_close(std::string(main_window_label));
        // Posted after the close request so that the window is looked at once the close has been
        // dealt with.
        app.post([&] {
            after_close = app.window(main_window_label)->view();
            // Still running: nothing was requested, so a plain exit request gets here at all.
            EXPECT_FALSE(lifecycle_->shutdown_requested());
            // Code 3 shows that this request ended the loop, since an exit through the close
            // button would give 0.
            app.exit(3);
        });
        return true;
    }),
              3);
    ASSERT_TRUE(after_close.has_value());
    EXPECT_FALSE(after_close->visible);
}

TEST_F(AppExitTest, AFailedShutdownCancelsTheExitAndTheSecondCloseExitsAnyway) {
    // Makes just the first attempt to stop the plugins fail.
    plugins_->failures = 1;
    ASSERT_TRUE(testing::TaskRunner().run(lifecycle_->attach_servers(servers_)));
    WindowLayer layer;
    const AppHandle app = layer.handle();
    install_exit_handlers(app, lifecycle_, settings_);
    log::CaptureSink capture;
    std::atomic<int> cancellations{0};
    // The second close is tied to the cancellation message, so it comes after the first attempt
    // has failed, with no waiting by time.
    auto second_close = std::make_shared<OnMessage>(
        "Application exit was cancelled because Plugin processes did not stop", [&] {
            ++cancellations;
            app.request_close(std::string(main_window_label));
        });
    log::add_sink(second_close);
    const int code = layer.run([&] {
        app.request_close(std::string(main_window_label));
        return true;
    });
    // The sink's action refers to locals of this test, so it must not stay registered after they
    // are gone.
    log::remove_sink(second_close);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(cancellations.load(), 1);
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::app",
                                 "Application exit was cancelled because Plugin processes did not stop"));
    // The second close exits without trying the plugins again. A second try would have succeeded
    // and made this 2.
    EXPECT_EQ(plugins_->calls.load(), 1);
    EXPECT_EQ(servers_->stops.load(), 1);
}

}  // namespace
}  // namespace quorvane::desktop
