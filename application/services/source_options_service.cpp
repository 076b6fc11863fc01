/*
 * Forwards one request to the plugin options port and turns both a null port and a failed call
 * into an empty list, so a caller cannot tell a failure from a plugin that offers nothing.
 */
#include "application/services/source_options_service.hpp"

#include <utility>

#include "application/ports/plugin_options_port.hpp"

namespace quorvane::application {

SourceOptionsService::SourceOptionsService(std::shared_ptr<PluginOptionsPort> options)
    : options_(std::move(options)) {}

boost::asio::awaitable<std::vector<domain::OperandOption>> SourceOptionsService::get_source_options(
    std::string plugin_id, std::string key, json::Value args) const {
    if (!options_) co_return std::vector<domain::OperandOption>{};
    auto listed = co_await options_->resolve_options(std::move(plugin_id), std::move(key), std::move(args));
    if (!listed) co_return std::vector<domain::OperandOption>{};
    co_return std::move(*listed);
}

}  // namespace quorvane::application
