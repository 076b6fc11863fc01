#pragma once

// Bridge between the strict tree and nlohmann::ordered_json, which stays in use for opaque
// values (payloads, settings documents). Include only where needed: nlohmann is costly to compile.

#include <string>

#include <nlohmann/json.hpp>

#include "kit/json/value.hpp"

namespace quorvane::json {

// Repeated keys keep the last value, as nlohmann objects cannot hold two.
[[nodiscard]] nlohmann::ordered_json to_nlohmann(const Value& value);
[[nodiscard]] Value from_nlohmann(const nlohmann::ordered_json& value);

// Compact text of an nlohmann value with the system's escapes and number text (never use dump()
// where the text is fixed).
[[nodiscard]] std::string write(const nlohmann::ordered_json& value);

}  // namespace quorvane::json
