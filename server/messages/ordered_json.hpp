#pragma once

// JSON values that travel through messages unchanged in meaning ("payload", "args", "value",
// "options", "produces") behave as ordered maps: an object holds each key once, the last one
// given winning, and its keys are written in ascending byte order whatever order they arrived in.

#include <cstddef>
#include <string>

#include "kit/json/value.hpp"

namespace quorvane::server {

// A copy of the value whose objects hold each key once (the last given wins), in ascending byte
// order of the keys.
[[nodiscard]] json::Value ordered_json(const json::Value& value);

// Appends the compact text of the value with every object's keys in ascending byte order, each
// key once (the last given wins). A value nested deeper than `depth_budget` arrays and objects
// is not written: the answer is false and `out` holds a partial text.
[[nodiscard]] bool append_ordered_json(std::string& out, const json::Value& value, std::size_t depth_budget);

}  // namespace quorvane::server
