#pragma once

// The option lists of plugin source parameters, as the editor's pickers ask for them: one call of
// the plugin options port per request. It never fails and takes no lock, so a slow plugin holds up
// only its own request (the port bounds the wait).

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/condition.hpp"
#include "kit/json/value.hpp"

namespace quorvane::application {

class PluginOptionsPort;

class SourceOptionsService {
public:
    explicit SourceOptionsService(std::shared_ptr<PluginOptionsPort> options);

    // The plugin's list for `key`, in its order; empty whenever the port gives none.
    [[nodiscard]] boost::asio::awaitable<std::vector<domain::OperandOption>> get_source_options(
        std::string plugin_id, std::string key, json::Value args) const;

    [[nodiscard]] const std::shared_ptr<PluginOptionsPort>& port() const { return options_; }

private:
    std::shared_ptr<PluginOptionsPort> options_;
};

}  // namespace quorvane::application
