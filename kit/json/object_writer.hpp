#pragma once

// Writing records as compact JSON objects member by member, in declaration order, with every
// member present and an absent value written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json/writer.hpp"

namespace quorvane::json {

// A JSON string, or null when absent.
inline void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_string(out, *text);
    } else {
        out += "null";
    }
}

// An integer, or null when absent.
inline void append_optional(std::string& out, const std::optional<std::int32_t>& number) {
    out += number ? std::to_string(*number) : "null";
}

// Opens the object on construction and closes it on destruction.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the member name and returns the text to append its value to. Names are fixed ASCII.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }

    void integer(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
    void optional_integer(std::string_view name, const std::optional<std::int32_t>& value) {
        append_optional(key(name), value);
    }
    void text(std::string_view name, std::string_view value) { append_string(key(name), value); }
    void optional_text(std::string_view name, const std::optional<std::string>& value) {
        append_optional(key(name), value);
    }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void number(std::string_view name, double value) { key(name) += format_number(value); }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace quorvane::json
