// The bound on the runs the surfaces' presses keep in flight, on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/log/log.hpp"
#include "server/handlers/runs_in_flight.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

// Matched by equality, so it must stay the same as the logged message.
constexpr std::string_view refused_line = "Too many runs in flight, presses refused";

std::size_t refusal_lines(const log::CaptureSink& sink) {
    std::size_t lines = 0;
    for (const auto& event : sink.events()) lines += event.message == refused_line ? 1 : 0;
    return lines;
}

// Each case takes slots in order, surface by surface; "-" is a slot given back (the oldest held).
struct Case {
    const char* name;
    // A limit left out of a case keeps its default.
    RunsInFlight::Limits limits;
    std::vector<std::string> takes;
    // Has one entry for each take, "-" included, to keep the indexes in step; the entry at a "-"
    // is never read.
    std::vector<bool> granted;
};

TEST(RunsInFlight, EachSurfaceAndAllOfThemAreBounded) {
    // In the total case a, a and b fill all 3 places, so c is refused although it holds none. In
    // the last case the third a is refused at 2, one slot goes back, and the next a fits again.
    const std::vector<Case> cases = {
        {"a surface stops at its bound", {.per_surface = 2, .in_all = 10}, {"a", "a", "a"}, {true, true, false}},
        {"another surface has its own", {.per_surface = 2, .in_all = 10}, {"a", "a", "a", "b"}, {true, true, false, true}},
        {"all of them stop at the total", {.per_surface = 2, .in_all = 3}, {"a", "a", "b", "c"}, {true, true, true, false}},
        {"a run that ended makes room", {.per_surface = 2, .in_all = 10}, {"a", "a", "a", "-", "a"},
         {true, true, false, true, true}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        RunsInFlight runs(entry.limits);
        // Slots count only while they live, so the granted ones are kept here until a "-" or the
        // end of the case.
        std::vector<RunsInFlight::Slot> held;
        std::size_t given_back = 0;
        for (std::size_t index = 0; index < entry.takes.size(); ++index) {
            if (entry.takes[index] == "-") {
                // Assigning an empty slot gives the old one back. The element stays in place, so
                // the index simply moves on to the next oldest.
                held[given_back++] = RunsInFlight::Slot();
                continue;
            }
            auto slot = runs.take(entry.takes[index]);
            EXPECT_EQ(static_cast<bool>(slot), entry.granted[index]) << "take " << index;
            if (slot) held.push_back(std::move(slot));
        }
    }
}

TEST(RunsInFlight, CountsOutWhereverTheSlotGoesAndOutlivesItsOwner) {
    // Declared outside the block so that it outlives the bound it was taken from.
    RunsInFlight::Slot kept;
    {
        RunsInFlight runs({.per_surface = 4, .in_all = 8});
        auto first = runs.take("a");
        auto second = runs.take("a");
        EXPECT_EQ(runs.running("a"), 2u);
        RunsInFlight::Slot moved(std::move(first));
        EXPECT_EQ(runs.running(), 2u) << "a move counts nothing";
        // The slot from the first take is released by the assignment while the second lives on, so
        // 2 running become 1.
        moved = std::move(second);
        EXPECT_EQ(runs.running(), 1u) << "the slot replaced was given back";
        kept = std::move(moved);
    }
    // The counts went with the bound's owner; the slot still gives back safely.
    kept = RunsInFlight::Slot();
}

TEST(RunsInFlight, RefusalsAreLoggedOncePerSurfaceAndSpanWithTheirCount) {
    RunsInFlight runs({.per_surface = 1, .in_all = 100, .log_span = 50ms});
    log::CaptureSink sink;
    // Both slots are held to the end, which keeps each surface at its bound of 1 so that every
    // later take is refused.
    auto a = runs.take("a");
    auto b = runs.take("b");
    for (int count = 0; count < 5; ++count) EXPECT_FALSE(runs.take("a"));
    EXPECT_FALSE(runs.take("b"));
    EXPECT_EQ(refusal_lines(sink), 2u) << "one line for each surface";
    // The line is written at the first refusal, so it says 1; the four that follow within the span
    // are only counted.
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::handlers::runs", refused_line,
                              {{"client", "a"}, {"bound", "surface"}, {"limit", "1"}, {"refused", "1"}}));
    // Counts refusals whether logged or not: 5 for a and 1 for b.
    EXPECT_EQ(runs.refused(), 6u);

    // Longer than the 50 ms span, so the next refusal may write a line again.
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(runs.take("a"));
    EXPECT_EQ(refusal_lines(sink), 3u);
    // The four refused in the last span, with this one.
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::handlers::runs", refused_line,
                              {{"client", "a"}, {"refused", "5"}}));
}

}  // namespace
}  // namespace quorvane::server
