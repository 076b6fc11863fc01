#pragma once

// The port through which the plugin value source asks a plugin for a value on demand; the
// server's plugin gateway implements it.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/json/value.hpp"

namespace quorvane::application {

class PluginQueryPort {
public:
    virtual ~PluginQueryPort() = default;

    // The plugin's answer for its source `key`; `item_id` 0 means no item. Nothing when the
    // plugin is unavailable, refused or did not answer: it never fails.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<json::Value>> resolve_source(
        std::string plugin_id, std::string key, std::int32_t item_id, json::Value args) = 0;
};

}  // namespace quorvane::application
