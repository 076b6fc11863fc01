/*
 * Drives the main window through a WindowLayer: revealing it, building the tray icon and menu, and
 * reacting to tray and second-instance events. Where events matter, a test queues them in the
 * callback given to layer.run, with posted tasks between them that sample the window, so it relies
 * on the queue being worked in order. The TrayTest fixture shares the task pool, the lifecycle and
 * a plugin stopper whose call count tells a plain exit from one that went through the shutdown.
 */
#include "desktop/window/main_window.hpp"

#include <gtest/gtest.h>

#include "desktop/lifecycle/app_exit.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "application/services/settings_service.hpp"
#include "tests/support/application/memory_settings_store.hpp"

namespace quorvane::desktop {
namespace {

// Finishes at once with success, so a shutdown does not wait on plugins, and counts how often it
// was asked to stop them.
class StoppingPlugins final : public PluginStopper {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() override {
        ++calls;
        co_return Result<void, domain::DomainError>{};
    }
    // Atomic because the coroutine can run on a pool thread while the test thread reads the count.
    std::atomic<int> calls{0};
};

// Dereferences the window and its view unchecked, so it may only be used with a layer that has a
// main window.
WindowView view_of(const AppHandle& app) { return *app.window(main_window_label)->view(); }

// A failed ASSERT leaves this helper only; the calling test goes on.
void hide_and_minimize(const AppHandle& app) {
    const auto window = app.window(main_window_label);
    ASSERT_TRUE(window->hide().has_value());
    ASSERT_TRUE(window->minimize().has_value());
}

TEST(RevealMainWindow, UnminimizesShowsAndFocusesTheWindow) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    hide_and_minimize(app);
    // Proves the window really was hidden, or the visibility check after the reveal would pass
    // with nothing done.
    EXPECT_EQ(view_of(app).visible, false);
    reveal_main_window(app);
    const WindowView view = view_of(app);
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(view.minimized);
    EXPECT_TRUE(view.focused);
}

TEST(RevealMainWindow, LogsWhenThereIsNoMainWindow) {
    WindowLayer layer(false);
    log::CaptureSink capture;
    reveal_main_window(layer.handle());
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::window", "reveal_main_window: no \"main\" window"));
    EXPECT_EQ(capture.events().size(), 1u);
}

class TrayTest : public ::testing::Test {
protected:
    TrayTest() : pool_(2) {
        pool_.start();
        lifecycle_ = std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_, nullptr);
        lifecycle_->finish_startup();
    }
    // Ends the pool's work before the members go away. pool_ is declared first and so is destroyed
    // last, after the lifecycle that was given its executor.
    ~TrayTest() override {
        pool_.stop();
        pool_.join();
    }

    async::TaskPool pool_;
    std::shared_ptr<StoppingPlugins> plugins_ = std::make_shared<StoppingPlugins>();
    std::shared_ptr<Lifecycle> lifecycle_;
    std::shared_ptr<application::SettingsService> settings_ =
        std::make_shared<application::SettingsService>(std::make_shared<testing::MemorySettingsStore>());
};

TEST_F(TrayTest, BuildsTheMainIconWithOpenThenQuitVisibleAsTheSettingsSay) {
    for (const bool tray : {false, true}) {
        domain::Settings settings;
        settings.tray = tray;
        // Stored before the build, because the icon takes its first visibility from the settings.
        ASSERT_TRUE(settings_->set_settings(settings).has_value());
        WindowLayer layer;
        const AppHandle app = layer.handle();
        ASSERT_TRUE(build_tray_menu(app, lifecycle_, *settings_).has_value());
        const auto icon = app.tray_icon(tray_icon_id);
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->id, "main");
        ASSERT_EQ(icon->menu.size(), 2u);
        EXPECT_EQ(icon->menu[0].id, "open");
        EXPECT_EQ(icon->menu[0].text, "Open");
        EXPECT_EQ(icon->menu[1].id, "quit");
        EXPECT_EQ(icon->menu[1].text, "Quit");
        EXPECT_TRUE(icon->menu[0].enabled && icon->menu[1].enabled);
        EXPECT_EQ(icon->visible, tray);
        // The settings command flips it later.
        EXPECT_TRUE(app.set_tray_visible(tray_icon_id, !tray));
        EXPECT_EQ(app.tray_icon(tray_icon_id)->visible, !tray);
        EXPECT_FALSE(app.set_tray_visible("other", true));
    }
}

TEST_F(TrayTest, OnlyAReleasedLeftClickOnTheIconReveals) {
    struct Row {
        TrayIconEvent event;
        bool reveals;
    };
    // Each row after the first changes just one of kind, button and state, so a failing row points
    // at the part of the event that was not checked.
    const Row rows[] = {
        {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Released}, true},
        {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Pressed}, false},
        {{TrayIconEventKind::Click, MouseButton::Right, ButtonState::Released}, false},
        {{TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Released}, false},
        {{TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Released}, false},
        {{TrayIconEventKind::Move, MouseButton::Left, ButtonState::Released}, false},
        {{TrayIconEventKind::Enter, MouseButton::Left, ButtonState::Released}, false},
    };
    WindowLayer layer;
    const AppHandle app = layer.handle();
    ASSERT_TRUE(build_tray_menu(app, lifecycle_, *settings_).has_value());
    std::vector<bool> revealed;
    EXPECT_EQ(layer.run([&] {
        for (const Row& row : rows) {
            // Hidden anew for every row, or a reveal from an earlier row would still show.
            app.post([&] { hide_and_minimize(app); });
            app.tray_icon_event(std::string(tray_icon_id), row.event);
            app.post([&] { revealed.push_back(view_of(app).visible); });
        }
        app.post([&] { app.exit(0); });
        return true;
    }),
              0);
    ASSERT_EQ(revealed.size(), std::size(rows));
    for (std::size_t index = 0; index < revealed.size(); ++index) {
        EXPECT_EQ(revealed[index], rows[index].reveals) << "row " << index;
    }
    // No lifecycle handler is installed, so the plain exit passed without a shutdown.
    EXPECT_EQ(plugins_->calls.load(), 0);
}

TEST_F(TrayTest, OpenRevealsUnknownItemsAreIgnoredAndQuitExitsThroughTheShutdown) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    // Routes exits through the lifecycle; the click test leaves this out and sees no call to the
    // plugins.
    install_exit_handlers(app, lifecycle_, settings_);
    ASSERT_TRUE(build_tray_menu(app, lifecycle_, *settings_).has_value());
    std::vector<bool> visible;
    EXPECT_EQ(layer.run([&] {
        hide_and_minimize(app);
        // No menu item has this id, so the first sample must still be hidden.
        app.tray_menu_event(std::string(tray_icon_id), "settings");
        app.post([&] { visible.push_back(view_of(app).visible); });
        app.tray_menu_event(std::string(tray_icon_id), "open");
        app.post([&] { visible.push_back(view_of(app).visible); });
        // Nothing else here ends the loop, so run returning 0 shows that Quit did.
        app.tray_menu_event(std::string(tray_icon_id), "quit");
        return true;
    }),
              0);
    EXPECT_EQ(visible, (std::vector<bool>{false, true}));
    EXPECT_EQ(plugins_->calls.load(), 1);
}

TEST_F(TrayTest, ASecondInstanceRevealsTheMainWindow) {
    WindowLayer layer;
    const AppHandle app = layer.handle();
    app.set_second_instance_handler([](const AppHandle& handle) { on_second_instance(handle); });
    hide_and_minimize(app);
    // Stays empty if the posted task did not run, which the later ASSERT tells apart from a wrong
    // window state.
    std::optional<WindowView> after;
    EXPECT_EQ(layer.run([&] {
        app.second_instance();
        app.post([&] {
            after = view_of(app);
            app.exit(0);
        });
        return true;
    }),
              0);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->visible && after->focused && !after->minimized);
}

}  // namespace
}  // namespace quorvane::desktop
