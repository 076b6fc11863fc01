/*
 * Exercises the time limit on a shutdown with a callback in place of the real end of the process.
 * One test lets the limit run out and compares the code and the logged step with the latest ones
 * given; the other disarms and sleeps past the limit, expecting neither callback nor log line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "desktop/lifecycle/shutdown_bound.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownBound, ARunOutBoundEndsTheProcessWithTheLatestCodeAndSaysWhereItWasLeft) {
    log::CaptureSink capture;
    std::promise<int> ended;
    ShutdownBound bound(100ms, [&](int code) { ended.set_value(code); });
    bound.arm(0, "stopping the servers");
    // The application's own exit raises it again with its code; the step moves on.
    bound.arm(7, "releasing the application");
    bound.step("stopping the tasks and waiting for the blocking work");
    auto code = ended.get_future();
    // Far longer than the 100 ms limit, so a slow machine does not fail the test.
    ASSERT_EQ(code.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(code.get(), 7);
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::lifecycle",
                                 "Shutdown did not finish in time, exiting anyway",
                                 {{"limit_ms", "100"},
                                  {"left", "stopping the tasks and waiting for the blocking work"},
                                  {"code", "7"}}));
}

TEST(ShutdownBound, AShutdownThatFinishesOrNeverStartsEndsNothing) {
    struct Case {
        const char* title;
        bool armed;
    };
    for (const Case test : {Case{"finished in time", true}, Case{"never armed", false}}) {
        SCOPED_TRACE(test.title);
        log::CaptureSink capture;
        std::optional<int> ended;
        {
            ShutdownBound bound(50ms, [&](int code) { ended = code; });
            if (test.armed) bound.arm(0, "stopping the servers");
            // Also called on a bound that was never armed, which must do nothing. The 200 ms sleep
            // outlasts the 50 ms limit, so a late callback would still be noticed.
            bound.disarm();
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_FALSE(ended.has_value());
        EXPECT_TRUE(capture.events().empty());
    }
}

}  // namespace
}  // namespace quorvane::desktop
