#pragma once

// What the transport tells the plugin side about plugin connections: failed authentications,
// and a process's connection coming up and going down.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/result.hpp"

namespace quorvane::server {

class PluginLifecycle {
public:
    virtual ~PluginLifecycle() = default;

    // Records a refused connection of the process; never fails towards the caller.
    [[nodiscard]] virtual boost::asio::awaitable<void> record_auth_failure(std::string plugin_id,
                                                                           std::uint64_t spawn_generation,
                                                                           std::string code,
                                                                           std::string message) = 0;
    // A failure (already logged by the plugin side) means no live process has this generation.
    [[nodiscard]] virtual boost::asio::awaitable<Result<void, std::string>> on_plugin_connected(
        std::string plugin_id, std::uint64_t spawn_generation) = 0;
    [[nodiscard]] virtual boost::asio::awaitable<void> on_plugin_disconnected(std::string plugin_id,
                                                                              std::uint64_t spawn_generation) = 0;
    // Drops the variable values that the plugin published.
    [[nodiscard]] virtual boost::asio::awaitable<void> clear_plugin_variables(std::string plugin_id) = 0;
};

}  // namespace quorvane::server
