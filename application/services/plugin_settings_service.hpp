#pragma once

// Each plugin's one settings document: any JSON value, stored in the plugin's row as compact text
// with every object's keys in ascending byte order at every depth. Operations run one at a time
// behind the service's own async lock; a write also holds the writer lock.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"

namespace quorvane::state {
class PluginSettingsRepository;
}

namespace quorvane::application {

// The stored form of a document: compact, keys sorted by byte at every depth. A key given twice
// keeps its last value. A document nested deeper than the reader accepts is Infrastructure.
[[nodiscard]] Result<std::string, domain::DomainError> canonical_settings_text(const json::Value& document);

class PluginSettingsService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    PluginSettingsService(std::shared_ptr<const state::PluginSettingsRepository> repository,
                          state::Database database);
    PluginSettingsService(const PluginSettingsService&) = delete;
    PluginSettingsService& operator=(const PluginSettingsService&) = delete;

    // The stored document; the empty object when the plugin has no row or no settings. Stored
    // text that does not read is Infrastructure on every read until the next write.
    [[nodiscard]] Outcome<json::Value> get_settings(std::string plugin_name);
    // Replaces the document as a whole; a new name gets its row.
    [[nodiscard]] Outcome<void> set_settings(std::string plugin_name, json::Value document);

private:
    std::shared_ptr<const state::PluginSettingsRepository> repository_;
    state::Database database_;
    async::AsyncMutex lock_;
};

}  // namespace quorvane::application
