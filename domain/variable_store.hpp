#pragma once

// The values that plugins publish, keyed by (scope, name). A plugin's values use its identifier
// as the scope; when it disconnects its whole scope is cleared. Never persisted.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kit/json/value.hpp"
#include "kit/sync/poisoned.hpp"

namespace quorvane::domain {

class VariableStore {
public:
    VariableStore() = default;
    VariableStore(const VariableStore&) = delete;
    VariableStore& operator=(const VariableStore&) = delete;

    // An empty store in a shared handle.
    [[nodiscard]] static std::shared_ptr<VariableStore> create();

    // Inserts or replaces the value under (scope, name).
    void set(std::string_view scope, std::string_view name, json::Value value);
    // A copy of the value under (scope, name), or nothing. Texts compare byte for byte.
    [[nodiscard]] std::optional<json::Value> get(std::string_view scope, std::string_view name) const;
    // Removes every value of the scope; other scopes stay.
    void clear_scope(std::string_view scope);

    // A store whose lock was broken (a writer threw mid-update) fails every later operation as a
    // fatal internal error, "variable store lock poisoned" (thrown; caught by the task boundary).

private:
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string, std::string>& key) const;
    };

    using Map = std::unordered_map<std::pair<std::string, std::string>, json::Value, KeyHash>;
    sync::SharedMutex<Map> values_;
};

}  // namespace quorvane::domain
