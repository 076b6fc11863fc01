#pragma once

// Deciding a compiled condition against a run: predicates compare a value source with an operand.
// Evaluation never fails; a missing value, resolver or unusable comparison makes the predicate
// false and is logged. Within one check each distinct source is resolved at most once.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "application/engine/run_values.hpp"
#include "domain/condition.hpp"

namespace quorvane::domain {
class RunStore;
class ValueSourceResolver;
class ValueSourceResolverRegistry;
}  // namespace quorvane::domain

namespace quorvane::application {

// Resolved sources of one check by (group, key, compact args text, action); absent results too.
class SourceValueCache {
public:
    using Key = std::tuple<std::string, std::string, std::string, std::optional<std::string>>;

    [[nodiscard]] static Key key_of(const domain::SourceRef& source);
    [[nodiscard]] const std::optional<ScalarValue>* find(const Key& key) const;
    void store(Key key, std::optional<ScalarValue> value);

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    std::unordered_map<Key, std::optional<ScalarValue>, KeyHash> values_;
};

// One decision, with a cache of its own.
[[nodiscard]] boost::asio::awaitable<bool> check_condition(const domain::Condition& condition,
                                                           std::optional<std::int32_t> item_id,
                                                           const domain::ValueSourceResolverRegistry& registry,
                                                           const domain::RunStore& run_store);

[[nodiscard]] boost::asio::awaitable<bool> evaluate_condition(const domain::Condition& condition,
                                                              std::optional<std::int32_t> item_id,
                                                              SourceValueCache& cache,
                                                              const domain::ValueSourceResolverRegistry& registry,
                                                              const domain::RunStore& run_store);

[[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> resolve_condition_source(
    const domain::SourceRef& source, std::optional<std::int32_t> item_id, SourceValueCache& cache,
    const domain::ValueSourceResolverRegistry& registry, const domain::RunStore& run_store);

// Waits for the resolver's answer, resumed on the calling coroutine's executor.
[[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> await_resolver(domain::ValueSourceResolver& resolver,
                                                                                std::optional<std::int32_t> item_id,
                                                                                const domain::SourceRef& source);

// Left (the resolved source) `op` right, with text read as number or boolean where the other
// side needs it. Strings and booleans never order; a Number against a Bool is a logged mismatch.
[[nodiscard]] bool compare_value_sources(const ScalarValue& left, domain::ConditionOp op, const ScalarValue& right);

// A text as a number: trimmed, decimal floating-point form, finite. Nothing otherwise.
[[nodiscard]] std::optional<double> read_number(std::string_view text);
// A text as a boolean: trimmed, ASCII case ignored, "true" or "false". Nothing otherwise.
[[nodiscard]] std::optional<bool> read_bool(std::string_view text);

// Debug form of an optional item id: Some(5) or None.
[[nodiscard]] std::string debug_item_id(std::optional<std::int32_t> item_id);

}  // namespace quorvane::application
