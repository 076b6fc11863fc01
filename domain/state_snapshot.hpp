#pragma once

// The copy of an item's current state kept as JSON text in the item row's state column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "domain/text_align.hpp"
#include "kit/result.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::domain {

struct TitleState {
    std::optional<std::string> value;  // the title's text
    std::optional<TextAlign> align;
    std::optional<std::string> font;
    std::optional<std::string> color;
    std::optional<std::int32_t> size;

    friend bool operator==(const TitleState&, const TitleState&) = default;
};

struct IconState {
    std::optional<std::int32_t> id;
    std::string path;
    std::int32_t version = 0;
    std::optional<std::string> color;
    std::optional<std::int32_t> scale;
    std::optional<std::string> mode;

    friend bool operator==(const IconState&, const IconState&) = default;
};

struct ColorState {
    std::optional<std::string> value;

    friend bool operator==(const ColorState&, const ColorState&) = default;
};

struct StateSnapshot {
    std::optional<std::int32_t> id;
    std::optional<std::string> uuid;
    std::optional<TitleState> title;
    std::optional<IconState> icon;
    std::optional<ColorState> color;

    // The snapshot of one of an item's states: its id, uuid, title, icon and color (the name is
    // dropped). Takes any state record with those members.
    template <typename StateRecord>
    [[nodiscard]] static StateSnapshot from_state(StateRecord state) {
        StateSnapshot snapshot;
        snapshot.id = state.id;
        snapshot.uuid = std::move(state.uuid);
        snapshot.title = std::move(state.title);
        snapshot.icon = std::move(state.icon);
        snapshot.color = std::move(state.color);
        return snapshot;
    }

    friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
};

// Reads the state column of the item row with the given id. NULL gives no snapshot; text that does
// not read as a snapshot gives the default snapshot (the item is still read) and logs a warning,
// target "domain::state_snapshot", with the item's id, the fault and its position, and the text's
// length; never the values the text holds.
[[nodiscard]] std::optional<StateSnapshot> read_state_snapshot(const std::optional<std::string>& column,
                                                               std::int32_t item_id);
[[nodiscard]] std::optional<StateSnapshot> read_state_snapshot(std::optional<std::string_view> column,
                                                               std::int32_t item_id);

// Reads one snapshot strictly: the JSON reader's or the record reader's text on failure.
[[nodiscard]] Result<StateSnapshot, std::string> parse_state_snapshot(std::string_view text);

// The snapshot when the text is exactly what `to_json` writes and its strings hold no escape:
// one pass over the text, no JSON tree. Nothing for any other text, which the full reader then
// judges; whatever this accepts, `parse_state_snapshot` reads the same.
[[nodiscard]] std::optional<StateSnapshot> read_written_snapshot(std::string_view text);

// The column text: compact JSON, every member written, absent ones as null. No snapshot gives
// no text (NULL).
[[nodiscard]] Result<std::optional<std::string>, DomainError> write_state_snapshot(
    const std::optional<StateSnapshot>& snapshot);
// The compact text of one snapshot (cannot fail in memory).
[[nodiscard]] std::string to_json(const StateSnapshot& snapshot);
void append_json(std::string& out, const StateSnapshot& snapshot);

// How a written title names its alignment: the snapshot as "Top", the views as "top".
enum class AlignNames : std::uint8_t { Snapshot, View };

// The parts as compact JSON objects, every member written; the views write them the same way.
void append_json(std::string& out, const TitleState& title, AlignNames align_names);
void append_json(std::string& out, const IconState& icon);
void append_json(std::string& out, const ColorState& color);

// Member readers over the strict tree: null gives absent; otherwise the member's value by the
// snapshot's rules. Failures carry the JSON reader's texts and fail the whole snapshot.
[[nodiscard]] Result<std::optional<std::string>, std::string> deserialize_optional_string_state_field(
    const json::Value& value);
// A JSON integer in the signed 32-bit range; fractions, exponents and out-of-range values fail.
[[nodiscard]] Result<std::optional<std::int32_t>, std::string> deserialize_optional_number_state_field(
    const json::Value& value);
// "Top", "Middle", "Bottom" (exact case), or an object with one such key whose value is null.
[[nodiscard]] Result<std::optional<TextAlign>, std::string> deserialize_title_align_field(
    const json::Value& value);
// An object with "value", "align", "font", "color", "size", or an array of five values.
[[nodiscard]] Result<std::optional<TitleState>, std::string> deserialize_title_state_field(
    const json::Value& value);
// An object with "id", "path", "version", "color", "scale", "mode" ("path" and "version"
// required), or an array of six values.
[[nodiscard]] Result<std::optional<IconState>, std::string> deserialize_icon_state_field(
    const json::Value& value);
// An object with "value", or an array of one value.
[[nodiscard]] Result<std::optional<ColorState>, std::string> deserialize_color_state_field(
    const json::Value& value);

}  // namespace quorvane::domain
