#pragma once

// The port through which a plugin action step triggers a plugin's action; the server's plugin
// gateway implements it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "kit/json/value.hpp"

namespace quorvane::application {

// What a plugin returned for a trigger, by produced-value key.
using ProducedValues = std::unordered_map<std::string, json::Value>;

class PluginActionPort {
public:
    virtual ~PluginActionPort() = default;

    // Triggers `action_type` of `plugin_id` for the stored action `action_uuid`. `item_id` is
    // absent for a standalone action; `trigger_type` is the trigger text ("press", "event", ...);
    // `settings` are the rendered settings. Nothing when the plugin returned no values, refused,
    // failed or did not answer: it never fails.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<ProducedValues>> trigger(
        std::string plugin_id, std::string action_type, std::string action_uuid,
        std::optional<std::int32_t> item_id, std::string trigger_type, json::Value settings) = 0;
};

}  // namespace quorvane::application
