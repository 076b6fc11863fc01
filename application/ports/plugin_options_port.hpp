#pragma once

// The port through which the editor lists the choices of a plugin's source parameter; the
// server's plugin gateway implements it.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/condition.hpp"
#include "kit/json/value.hpp"

namespace quorvane::application {

class PluginOptionsPort {
public:
    virtual ~PluginOptionsPort() = default;

    // The options the plugin lists for `key`. Nothing when the plugin is unavailable, refused or
    // did not answer (callers show an empty list): it never fails.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<std::vector<domain::OperandOption>>>
    resolve_options(std::string plugin_id, std::string key, json::Value args) = 0;
};

}  // namespace quorvane::application
