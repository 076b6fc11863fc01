#pragma once

// The process check behind the "system" value source, and the machine's local addresses for the
// editor's connection hint.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/ports/system_query.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::desktop {

// Scans /proc on the blocking pool at every call (no caching).
class SystemQueryAdapter final : public application::SystemQuery {
public:
    explicit SystemQueryAdapter(async::BlockingPool& blocking_pool) : blocking_pool_(blocking_pool) {}

    [[nodiscard]] boost::asio::awaitable<Result<bool, domain::DomainError>> is_process_running(
        std::string name) override;

private:
    async::BlockingPool& blocking_pool_;
};

// True when both names denote the same program: one trailing ".exe" or ".EXE" is dropped and ASCII
// letters are compared without case; every other character must be equal.
[[nodiscard]] bool process_names_match(std::string_view left, std::string_view right);

// The names of the running processes, one a process: the executable's file name, else argv[0]'s,
// else the kernel's short name; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::vector<std::string> running_process_names();

// An interface address as enumeration gives it: IPv4 in host byte order.
struct InterfaceAddress {
    std::string interface_name;
    std::uint32_t ipv4 = 0;
};

// The addresses a remote surface may use: special ranges dropped, dotted decimal, sorted as text,
// without duplicates; Infrastructure when none is left.
[[nodiscard]] Result<std::vector<std::string>, domain::DomainError> select_local_addresses(
    const std::vector<InterfaceAddress>& addresses);

// The machine's IPv4 addresses from getifaddrs, through select_local_addresses.
[[nodiscard]] Result<std::vector<std::string>, domain::DomainError> list_local_addresses();

}  // namespace quorvane::desktop
