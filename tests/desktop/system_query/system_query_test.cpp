/*
 * Checks how process names are compared, how running processes are searched and which network
 * addresses are offered to a client. The comparison and the address selection are tested with
 * fixed tables, so their results are exact. The process scan and the address listing look at the
 * machine the test runs on, so those tests assert only what holds with any set of processes and
 * interfaces.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/adapters/system_query.hpp"
#include "kit/async/runtime.hpp"

namespace quorvane::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ProcessNames, MatchDropsOneExeSuffixAndFoldsAsciiCaseOnly) {
    struct Case {
        std::string_view left;
        std::string_view right;
        bool same;
    };
    // The suffix is dropped only when it is entirely lower or entirely upper case, so
    // "notepad.Exe" keeps its own. ".exe" becomes empty and equals "", while "exe" without the dot
    // is an ordinary name.
    const Case cases[] = {
        {"Notepad.exe", "notepad", true},
        {"notepad.EXE", "NOTEPAD", true},
        {"NOTEPAD", "notepad", true},
        {"notepad.Exe", "notepad", false},
        // One suffix only: both sides lose theirs, so "app.exe" is compared with "app".
        {"app.exe.exe", "APP.exe.EXE", true},
        {"app.exe.exe", "app.exe", false},
        {"ÄPP", "äpp", false},
        {".exe", "", true},
        {"exe", "", false},
        {"node", "nodejs", false},
    };
    // Each pair is compared in both orders, because the match has to be symmetric.
    for (const auto& entry : cases) {
        EXPECT_EQ(process_names_match(entry.left, entry.right), entry.same) << entry.left << " ~ " << entry.right;
        EXPECT_EQ(process_names_match(entry.right, entry.left), entry.same) << entry.right << " ~ " << entry.left;
    }
}

TEST(ProcessNames, TheScanFindsThisProcessAndNotAnInventedOne) {
    async::Runtime runtime(1, 1);
    runtime.start();
    SystemQueryAdapter adapter(runtime.blocking());
    auto ask = [&](std::string name) {
        auto future = boost::asio::co_spawn(runtime.executor().get(), adapter.is_process_running(std::move(name)),
                                            boost::asio::use_future);
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    };
    // The link leads to the executable that is really running, so the test does not depend on what
    // its binary is called.
    std::string own_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (auto& character : own_name) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    // Upper case plus a suffix means the scan has to apply the matching rules above; a plain
    // string comparison would miss this process.
    const auto self = ask(own_name + ".exe");
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(*self);
    const auto invented = ask("no-such-program-7f3a9c");
    ASSERT_TRUE(invented.has_value());
    EXPECT_FALSE(*invented);
}

// Puts the first octet in the highest byte: ip(192, 168, 1, 10) is 0xC0A8010A. Each argument has
// to stay within 0 to 255, or it spills into its neighbour.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(LocalAddresses, SpecialRangesAreDroppedAndTheRestSortedAsText) {
    const std::vector<InterfaceAddress> addresses = {
        {"eth0", ip(192, 168, 1, 10)}, {"eth1", ip(192, 168, 1, 9)}, {"lo", ip(127, 0, 0, 1)},
        {"wlan0", ip(192, 168, 1, 10)}, {"a", ip(169, 254, 3, 4)},   {"b", ip(224, 0, 0, 251)},
        {"c", ip(239, 1, 1, 1)},        {"d", ip(192, 0, 2, 7)},     {"e", ip(198, 51, 100, 1)},
        {"f", ip(203, 0, 113, 9)},      {"g", 0},                    {"h", 0xFFFFFFFFu},
        {"i", ip(10, 0, 0, 2)},         {"j", ip(100, 64, 0, 1)},    {"k", ip(240, 0, 0, 1)},
    };
    const auto selected = select_local_addresses(addresses);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, (std::vector<std::string>{"10.0.0.2", "100.64.0.1", "192.168.1.10", "192.168.1.9",
                                                   "240.0.0.1"}));
}

// When filtering leaves nothing, the result is an error and not an empty list.
TEST(LocalAddresses, OnlyLoopbackAndLinkLocalIsAnError) {
    const auto selected = select_local_addresses({{"lo", ip(127, 0, 0, 1)}, {"eth0", ip(169, 254, 1, 1)}});
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error().text(), "Infrastructure error: No local network IP addresses available for the client");
}

TEST(LocalAddresses, TheMachineListIsWellFormedOrTheNoAddressError) {
    const auto listed = list_local_addresses();
    // A machine without a network is a valid place to run this, so the error is accepted, but only
    // with its exact text.
    if (!listed) {
        EXPECT_EQ(listed.error().text(),
                  "Infrastructure error: No local network IP addresses available for the client");
        return;
    }
    EXPECT_FALSE(listed->empty());
    EXPECT_TRUE(std::ranges::is_sorted(*listed));
    for (const auto& address : *listed) EXPECT_FALSE(address.starts_with("127.")) << address;
}

}  // namespace
}  // namespace quorvane::desktop
