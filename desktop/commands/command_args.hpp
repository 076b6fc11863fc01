#pragma once

// Reading one command's arguments from the call's object, key by key. Every failure is the call's
// rejection text: a missing key, a value of the wrong type, or a raw byte payload in place of the
// object. Keys a command does not read are ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const json::Value& args, bool raw_payload)
        : command_(command), args_(args), raw_payload_(raw_payload) {}

    // A JSON integer in the signed 32-bit range.
    [[nodiscard]] Result<std::int32_t, std::string> integer(std::string_view key) const;
    // As `integer`, or none for null or a missing key.
    [[nodiscard]] Result<std::optional<std::int32_t>, std::string> optional_integer(
        std::string_view key) const;
    // A JSON integer from 0 to 65535.
    [[nodiscard]] Result<std::uint16_t, std::string> port(std::string_view key) const;
    [[nodiscard]] Result<std::string, std::string> text(std::string_view key) const;
    [[nodiscard]] Result<bool, std::string> boolean(std::string_view key) const;
    // A row or column of a cell where an item may be put: an i32 of 0 or more.
    [[nodiscard]] Result<std::int32_t, std::string> cell_index(std::string_view key) const;
    // Any JSON value, unchanged.
    [[nodiscard]] Result<json::Value, std::string> any(std::string_view key) const;

    // The value under `key` read by a record reader whose failure text ends the rejection.
    template <typename Record>
    [[nodiscard]] Result<Record, std::string> record(
        std::string_view key,
        const std::function<Result<Record, std::string>(const json::Value&)>& reader) const {
        auto value = required(key);
        if (!value) return fail(std::move(value.error()));
        auto read = reader(**value);
        if (!read) return fail(invalid(key, read.error()));
        return std::move(*read);
    }

private:
    // The value under the key, or the missing-key / raw-payload rejection.
    [[nodiscard]] Result<const json::Value*, std::string> required(std::string_view key) const;
    // The value, nullptr when missing, or the raw-payload rejection.
    [[nodiscard]] Result<const json::Value*, std::string> lookup(std::string_view key) const;
    [[nodiscard]] std::string invalid(std::string_view key, std::string_view message) const;

    std::string_view command_;
    const json::Value& args_;
    bool raw_payload_;
};

// Cells count from 0. The swap parks an item at row -1, column -1 for a moment, so an item put
// into a negative cell would make every later swap on its board fail.
[[nodiscard]] std::string negative_cell_text(std::int32_t index);

// The JSON reader's texts for the plain argument types.
[[nodiscard]] Result<std::int32_t, std::string> read_i32(const json::Value& value);
[[nodiscard]] Result<std::uint16_t, std::string> read_u16(const json::Value& value);
[[nodiscard]] Result<bool, std::string> read_bool(const json::Value& value);

}  // namespace quorvane::desktop
