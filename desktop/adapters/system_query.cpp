/*
 * Answers whether a named program runs by walking /proc, and lists the IPv4 addresses of the
 * machine's interfaces. The process check moves the scan to the blocking pool, where each process
 * gets one name that is compared with the wanted one. The address side has two steps:
 * list_local_addresses copies what the system reports, and select_local_addresses filters and
 * orders it without asking the system. Nothing is kept between calls.
 */
#include "desktop/adapters/system_query.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kit/async/task_pool.hpp"
#include "kit/utf8.hpp"

namespace quorvane::desktop {
namespace {

// Only the two spellings count, so "a.Exe" stays whole, and "a.exe.exe" becomes "a.exe". The
// result is a view into the caller's text.
std::string_view without_exe_suffix(std::string_view name) {
    if (name.size() >= 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
    return name;
}

// Independent of the locale; bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

std::string file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name of one /proc entry, or empty when the process is gone or tells nothing.
std::string process_name(const std::filesystem::path& entry) {
    std::error_code error;
    // The error code replaces an exception, because a process can exit between the listing and
    // this read.
    auto executable = std::filesystem::read_symlink(entry / "exe", error).string();
    if (!error && !executable.empty()) {
        // A replaced or removed binary still runs under its old name.
        constexpr std::string_view deleted = " (deleted)";
        // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo", which then gives "foo".
        if (executable.ends_with(deleted)) executable.resize(executable.size() - deleted.size());
        return file_name_of(executable);
    }
    // Processes of other users hide their executable; their command line is still readable.
    std::ifstream command_line(entry / "cmdline", std::ios::binary);
    std::string first_argument;
    // Arguments are separated by NUL, so this reads just the first. Kernel threads have an empty
    // command line and fall through to the short name.
    if (command_line && std::getline(command_line, first_argument, '\0') && !first_argument.empty()) {
        return file_name_of(first_argument);
    }
    // Last resort, since the kernel cuts the short name of an ordinary process to 15 bytes.
    std::ifstream short_name(entry / "comm");
    std::string comm;
    if (short_name && std::getline(short_name, comm)) return comm;
    return {};
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool in_block(std::uint32_t address, std::uint32_t network, int prefix_length) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 8 gives
    // 0xFF000000. The network must have its host bits zero, or nothing matches.
    const std::uint32_t mask = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_length);
    return (address & mask) == network;
}

bool is_excluded(std::uint32_t address) {
    constexpr auto ip = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return a << 24 | b << 16 | c << 8 | d;
    };
    return address == 0 || address == 0xFFFFFFFFu || in_block(address, ip(127, 0, 0, 0), 8) ||
           in_block(address, ip(169, 254, 0, 0), 16) || in_block(address, ip(224, 0, 0, 0), 4) ||
           in_block(address, ip(192, 0, 2, 0), 24) || in_block(address, ip(198, 51, 100, 0), 24) ||
           in_block(address, ip(203, 0, 113, 0), 24);
}

}  // namespace

bool process_names_match(std::string_view left, std::string_view right) {
    left = without_exe_suffix(left);
    right = without_exe_suffix(right);
    return std::ranges::equal(left, right, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto pid = entry.path().filename().string();
        // Processes are the all-digit entries. Skipping the rest also skips "self", which would
        // list this process a second time.
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto name = process_name(entry.path());
        if (!name.empty()) names.push_back(utf8::to_valid(name));
    }
    return names;
}

boost::asio::awaitable<Result<bool, domain::DomainError>> SystemQueryAdapter::is_process_running(std::string name) {
    // The lambda owns the wanted name, so the pool thread does not depend on the coroutine's
    // parameter.
    auto scan = [wanted = std::move(name)] {
        const auto names = running_process_names();
        return std::ranges::any_of(names, [&](const std::string& running) { return process_names_match(running, wanted); });
    };
    auto scanned = co_await blocking_pool_.run_catching(std::move(scan));
    if (!scanned) {
        co_return fail(domain::DomainError::infrastructure("Failed to query running processes: " + scanned.error()));
    }
    co_return *scanned;
}

Result<std::vector<std::string>, domain::DomainError> select_local_addresses(
    const std::vector<InterfaceAddress>& addresses) {
    std::vector<std::string> kept;
    for (const auto& address : addresses) {
        if (!is_excluded(address.ipv4)) kept.push_back(dotted(address.ipv4));
    }
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.empty()) {
        return fail(domain::DomainError::infrastructure("No local network IP addresses available for the client"));
    }
    return kept;
}

Result<std::vector<std::string>, domain::DomainError> list_local_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return fail(domain::DomainError::infrastructure(std::system_category().message(errno)));
    }
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The list has one entry per interface and address, and an interface without an address
        // has a null pointer here.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in ipv4{};
        // Copied rather than cast, so the generic address is not read through an unrelated type.
        std::memcpy(&ipv4, entry->ifa_addr, sizeof ipv4);
        // The address arrives in network byte order, while the range checks and dotted() count
        // from the highest byte in host order.
        addresses.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", ntohl(ipv4.sin_addr.s_addr)});
    }
    // The entries and their names belong to this list, so it is freed only after the loop has
    // copied them.
    freeifaddrs(list);
    return select_local_addresses(addresses);
}

}  // namespace quorvane::desktop
