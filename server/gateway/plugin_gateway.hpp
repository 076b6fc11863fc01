#pragma once

// How the application reaches plugins: a query source's value, an options list, an action.
// Each request is checked against the plugin's manifest first; an undeclared one is reported
// and never sent. No request fails: every failure is an absent result.

#include <chrono>
#include <memory>

#include "application/ports/plugin_action_port.hpp"
#include "application/ports/plugin_options_port.hpp"
#include "application/ports/plugin_query_port.hpp"

namespace quorvane::application {
class PluginCatalogPort;
}

namespace quorvane::server {

class RequestBroker;

inline constexpr std::chrono::seconds query_timeout{1};
inline constexpr std::chrono::seconds options_timeout{1};
inline constexpr std::chrono::seconds trigger_timeout{30};

class PluginGateway final : public application::PluginQueryPort,
                            public application::PluginOptionsPort,
                            public application::PluginActionPort {
public:
    PluginGateway(std::shared_ptr<const application::PluginCatalogPort> catalog,
                  std::shared_ptr<RequestBroker> broker, std::chrono::steady_clock::duration timeout);

    boost::asio::awaitable<std::optional<json::Value>> resolve_source(std::string plugin_id, std::string key,
                                                                      std::int32_t item_id, json::Value args) override;
    boost::asio::awaitable<std::optional<std::vector<domain::OperandOption>>> resolve_options(
        std::string plugin_id, std::string key, json::Value args) override;
    boost::asio::awaitable<std::optional<application::ProducedValues>> trigger(
        std::string plugin_id, std::string action_type, std::string action_uuid, std::optional<std::int32_t> item_id,
        std::string trigger_type, json::Value settings) override;

private:
    std::shared_ptr<const application::PluginCatalogPort> catalog_;
    std::shared_ptr<RequestBroker> broker_;
    std::chrono::steady_clock::duration timeout_;
};

}  // namespace quorvane::server
