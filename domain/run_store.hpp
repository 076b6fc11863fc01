#pragma once

// The values one run of an action list collects: the payload of the event that started it and
// what plugin actions returned, keyed by (group, name, key): the plugin identifier, the event
// type or action kind, the value key.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "domain/variable.hpp"
#include "kit/sync/poisoned.hpp"

namespace quorvane::domain {

class RunStore {
public:
    RunStore() = default;
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // An empty store in a shared handle (one per run, shared with its branches).
    [[nodiscard]] static std::shared_ptr<RunStore> create();

    // Inserts or replaces the value under (group, name, key).
    void set(std::string_view group, std::string_view name, std::string_view key, VariableValue value);
    // A copy of the value stored under exactly those three texts, or nothing.
    [[nodiscard]] std::optional<VariableValue> get(std::string_view group, std::string_view name,
                                                   std::string_view key) const;

    // A broken lock fails every later operation as a fatal internal error,
    // "run store lock poisoned" (thrown; caught by the task boundary).

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    sync::SharedMutex<std::unordered_map<Key, VariableValue, KeyHash>> values_;
};

}  // namespace quorvane::domain
