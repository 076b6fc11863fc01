#pragma once

// The grant store as the plugin runtime uses it: a grant per spawned process, revoked when the
// process goes. The server's grant store implements it. None of the operations fails.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvane::plugin {

struct PluginGrant {
    // 64 lower-case hexadecimal characters from 32 random bytes; handed to the process as
    // QUORVANE_PLUGIN_TOKEN and never logged.
    std::string token;
    // Drawn from one counter for all plugins, so generations never repeat.
    std::uint64_t generation = 0;
};

class PluginGrantIssuer {
public:
    virtual ~PluginGrantIssuer() = default;

    [[nodiscard]] virtual boost::asio::awaitable<PluginGrant> issue_plugin_grant(std::string plugin_id,
                                                                                 std::uint32_t api_version) = 0;
    // Whatever its generation.
    [[nodiscard]] virtual boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) = 0;
    [[nodiscard]] virtual boost::asio::awaitable<void> revoke_plugin_grant_generation(std::string plugin_id,
                                                                                      std::uint64_t generation) = 0;
    [[nodiscard]] virtual boost::asio::awaitable<void> revoke_all_plugin_grants() = 0;
};

}  // namespace quorvane::plugin
