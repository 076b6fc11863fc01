/*
 * Converts between snapshots and their JSON column text, with one writer and two ways of reading.
 * read_state_snapshot first tries a cursor that matches the writer's layout byte by byte, and
 * falls back to a JSON tree walked by the record readers. Nested records go through the same
 * read_record template, and a fault inside one fails the whole snapshot. The member names and
 * their order are spelled out in the record readers, in the cursor steps and in the append_json
 * functions, so a new or moved member has to be changed in all three places.
 */
#include "domain/state_snapshot.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "kit/json/decode.hpp"
#include "kit/json/object_writer.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/log/log.hpp"
#include "kit/utf8.hpp"

namespace quorvane::domain {
namespace {

constexpr std::string_view log_target = "domain::state_snapshot";

// Three outcomes travel through this type: a failure text, an empty optional for JSON null, and a
// value. Callers test the result first and the optional inside it second.
template <typename T>
using FieldResult = Result<std::optional<T>, std::string>;

// Whether the text already ends with its position. A found value quoted inside it may hold
// " at line " itself, so only the end counts.
bool ends_with_position(std::string_view message) {
    const std::size_t at = message.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    std::string_view rest = message.substr(at + 9);
    // Each call eats the leading digits of `rest` and tells whether there was at least one, so the
    // calls must follow the text's order. When only digits are left the search yields npos, and
    // std::min turns that into the remaining length.
    const auto number = [&rest] {
        const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        rest.remove_prefix(digits);
        return digits > 0;
    };
    if (!number() || !rest.starts_with(" column ")) return false;
    rest.remove_prefix(8);
    return number() && rest.empty();
}

// Typed-reader texts carry the position where the faulty value ended, as the reader's own do;
// the innermost record that sees the fault adds it.
std::string at_position(std::string message, const json::Position& position) {
    // This makes repeated calls harmless while a failure climbs. A bad "size" in a title is marked
    // with the end of that value by the title's read_record, and the snapshot's read_record then
    // leaves the text alone instead of adding the title's end.
    if (ends_with_position(message)) return message;
    return message + " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

// Reads a record given as an object (members in any order, unknown ones skipped, a known one
// given twice rejected) or as an array listing every field by position. `read_field(index,
// value)` reads one field into the record being built.
template <std::size_t Count, typename ReadField>
Result<void, std::string> read_record(const json::Value& value, std::string_view record_name,
                                      const std::array<std::string_view, Count>& field_names,
                                      const std::array<bool, Count>& required, ReadField&& read_field) {
    // Marks fields by their index in `field_names`. It serves both to detect a repeated key and to
    // find missing ones after the members are read.
    std::array<bool, Count> seen{};
    if (const json::Array* array = value.if_array()) {
        // `required` is not consulted for the array form, because the exact length already
        // guarantees an entry for every field. A null in a required slot is turned down by the
        // field callback through assign_required.
        if (array->size() != Count) {
            return fail(at_position(
                json::invalid_length(array->size(), "struct " + std::string(record_name) + " with " +
                                                        std::to_string(Count) + " elements"),
                value.end));
        }
        for (std::size_t index = 0; index < Count; ++index) {
            const json::Value& field = (*array)[index];
            if (auto read = read_field(index, field); !read)
                return fail(at_position(read.error(), field.end));
        }
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) {
        return fail(at_position(json::invalid_type(value, "struct " + std::string(record_name)), value.end));
    }
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < Count; ++index) {
            // An unknown key matches no index, so the inner loop ends without reading its value or
            // reporting anything.
            if (member.key != field_names[index]) continue;
            // Tested before the value is read, so a second "id" is reported as a duplicate even if
            // its value is faulty too. The position is the end of the repeated key, not of its
            // value.
            if (seen[index]) return fail(at_position(json::duplicate_field(member.key), member.key_end));
            seen[index] = true;
            if (auto read = read_field(index, member.value); !read) {
                return fail(at_position(read.error(), member.value.end));
            }
        }
    }
    // Runs after the members, so a bad value or a duplicate is reported ahead of a missing field.
    // Among several missing fields the first in `field_names` order wins: an icon given as {}
    // names "path", not "version".
    for (std::size_t index = 0; index < Count; ++index) {
        if (required[index] && !seen[index]) {
            return fail(at_position(json::missing_field(field_names[index]), value.end));
        }
    }
    return {};
}

// Moves a present member into its place; a required member that is absent fails.
template <typename T>
Result<void, std::string> assign(std::optional<T>& target, FieldResult<T> read) {
    if (!read) return fail(read.error());
    target = std::move(*read);
    return {};
}

template <typename T>
Result<void, std::string> assign_required(T& target, FieldResult<T> read, std::string_view name) {
    if (!read) return fail(read.error());
    // read_record counts a key with a null value as seen, so null has to be caught here.
    // {"path":null,"version":1} therefore fails with the same missing-field text as an icon
    // without "path".
    if (!*read) return fail(json::missing_field(name));
    target = std::move(**read);
    return {};
}

// Unlike the title, icon and color readers, this one gives null no special meaning: a root value
// of null is neither array nor object and fails as an invalid type.
Result<StateSnapshot, std::string> read_snapshot_value(const json::Value& value) {
    StateSnapshot snapshot;
    auto read = read_record<5>(
        value, "StateSnapshot", {"id", "uuid", "title", "icon", "color"}, {false, false, false, false, false},
        [&](std::size_t index, const json::Value& field) -> Result<void, std::string> {
            // The case numbers are positions in the name list above, so the two must be reordered
            // together. read_record passes only indexes below its count, which leaves `default`
            // with the last name alone.
            switch (index) {
                case 0:
                    return assign(snapshot.id, deserialize_optional_number_state_field(field));
                case 1:
                    return assign(snapshot.uuid, deserialize_optional_string_state_field(field));
                case 2:
                    return assign(snapshot.title, deserialize_title_state_field(field));
                case 3:
                    return assign(snapshot.icon, deserialize_icon_state_field(field));
                default:
                    return assign(snapshot.color, deserialize_color_state_field(field));
            }
        });
    if (!read) return fail(read.error());
    return snapshot;
}

// The failure text as it may be logged: the values the column held are left out, the kinds and
// names the reader expected and the position stay. Found values appear only as a description
// ("string \"...\"", "integer `5`") before the last ", expected " or as an unknown variant's name.
std::string without_content(std::string_view error) {
    constexpr std::string_view expected = ", expected ";
    for (std::string_view prefix : {"invalid type: ", "invalid value: "}) {
        if (!error.starts_with(prefix)) continue;
        // Searches from the right because the quoted value may contain ", expected " itself. With
        // `invalid type: string "a, expected b", expected i32` the found part is `string "a,
        // expected b"`, cut at its first quote to `string`, and the result is `invalid type:
        // string, expected i32`.
        const std::size_t end = error.rfind(expected);
        if (end == std::string_view::npos || end < prefix.size()) break;
        const std::string_view found = error.substr(prefix.size(), end - prefix.size());
        // A description without a quote or backtick holds only a kind and is kept whole.
        const std::size_t value = found.find_first_of("`\"");
        const std::string_view kind = value == std::string_view::npos ? found : found.substr(0, value);
        std::string out(prefix);
        // Drops the space that stood before the value. If nothing but spaces is left,
        // find_last_not_of gives npos, and adding 1 wraps to 0, so an empty piece is appended.
        out += kind.substr(0, kind.find_last_not_of(' ') + 1);
        out += error.substr(end);
        return out;
    }
    constexpr std::string_view variant = "unknown variant `";
    if (error.starts_with(variant)) {
        // The closing backtick is part of the search text, and the tail is taken from just after
        // it. "unknown variant `Left`, expected one of ..." becomes "unknown variant, expected one
        // of ...".
        const std::size_t end = error.rfind("`" + std::string(expected));
        if (end != std::string_view::npos && end >= variant.size() - 1)
            return "unknown variant" + std::string(error.substr(end + 1));
    }
    return std::string(error);
}

}  // namespace

// An empty JSON string stays a present, empty value; only null means absent. Numbers and booleans
// are not converted to text.
FieldResult<std::string> deserialize_optional_string_state_field(const json::Value& value) {
    if (value.is_null()) return std::optional<std::string>();
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(json::invalid_type(value, "a string"));
    return std::optional<std::string>(*text);
}

FieldResult<std::int32_t> deserialize_optional_number_state_field(const json::Value& value) {
    if (value.is_null()) return std::optional<std::int32_t>();
    // The kind is checked before the range so that the two faults get different texts: a string is
    // an invalid type, while the integer 2147483648 is an invalid value, one past the upper limit.
    if (!value.is_integer()) return fail(json::invalid_type(value, "i32"));
    const std::optional<std::int64_t> number = value.to_int64();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return fail(json::invalid_value(value, "i32"));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(*number));
}

FieldResult<TextAlign> deserialize_title_align_field(const json::Value& value) {
    return read_optional_snapshot_text_align(value);
}

FieldResult<TitleState> deserialize_title_state_field(const json::Value& value) {
    // Null and {} differ: null gives no title, while {} gives a title whose five members are all
    // absent. The icon and color readers treat null the same way, but {} is not enough for an
    // icon.
    if (value.is_null()) return std::optional<TitleState>();
    TitleState title;
    auto read = read_record<5>(
        value, "TitleState", {"value", "align", "font", "color", "size"}, {false, false, false, false, false},
        [&](std::size_t index, const json::Value& field) -> Result<void, std::string> {
            switch (index) {
                case 0:
                    return assign(title.value, deserialize_optional_string_state_field(field));
                case 1:
                    return assign(title.align, deserialize_title_align_field(field));
                case 2:
                    return assign(title.font, deserialize_optional_string_state_field(field));
                case 3:
                    return assign(title.color, deserialize_optional_string_state_field(field));
                default:
                    return assign(title.size, deserialize_optional_number_state_field(field));
            }
        });
    if (!read) return fail(read.error());
    return std::optional<TitleState>(std::move(title));
}

FieldResult<IconState> deserialize_icon_state_field(const json::Value& value) {
    if (value.is_null()) return std::optional<IconState>();
    IconState icon;
    // The flags line up with the names by position, so the two true entries stand for "path" and
    // "version". Those members are plain values in IconState and have no way to record absence,
    // hence assign_required for both.
    auto read = read_record<6>(
        value, "IconState", {"id", "path", "version", "color", "scale", "mode"},
        {false, true, true, false, false, false},
        [&](std::size_t index, const json::Value& field) -> Result<void, std::string> {
            switch (index) {
                case 0:
                    return assign(icon.id, deserialize_optional_number_state_field(field));
                case 1:
                    return assign_required(icon.path, deserialize_optional_string_state_field(field), "path");
                case 2:
                    return assign_required(icon.version, deserialize_optional_number_state_field(field),
                                           "version");
                case 3:
                    return assign(icon.color, deserialize_optional_string_state_field(field));
                case 4:
                    return assign(icon.scale, deserialize_optional_number_state_field(field));
                default:
                    return assign(icon.mode, deserialize_optional_string_state_field(field));
            }
        });
    if (!read) return fail(read.error());
    return std::optional<IconState>(std::move(icon));
}

FieldResult<ColorState> deserialize_color_state_field(const json::Value& value) {
    if (value.is_null()) return std::optional<ColorState>();
    ColorState color;
    // The index is ignored because a record of one field can only be asked for index 0.
    auto read = read_record<1>(value, "ColorState", {"value"}, {false},
                               [&](std::size_t, const json::Value& field) -> Result<void, std::string> {
                                   return assign(color.value, deserialize_optional_string_state_field(field));
                               });
    if (!read) return fail(read.error());
    return std::optional<ColorState>(std::move(color));
}

Result<StateSnapshot, std::string> parse_state_snapshot(std::string_view text) {
    json::ReadOptions options;
    // Repeated keys are judged by the record readers: a repeated known member fails, a repeated
    // unknown one is skipped like any unknown member.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto parsed = json::parse(text, options);
    if (!parsed) return fail(parsed.error().text());
    auto snapshot = read_snapshot_value(*parsed);
    // Failures from read_record already end with a position and pass through unchanged; the end of
    // the root value is added only to a text that has none.
    if (!snapshot) return fail(at_position(snapshot.error(), parsed->end));
    return snapshot;
}

namespace {

// A cursor over the written form: each step takes exactly the text `to_json` puts there.
class WrittenForm {
public:
    explicit WrittenForm(std::string_view text) : rest_(text) {}

    // Requires the whole text to be consumed, so even a trailing newline sends the column to the
    // full reader.
    [[nodiscard]] bool done() const { return ok_ && rest_.empty(); }

    // The fixed text, such as `,"uuid":`.
    WrittenForm& literal(std::string_view text) {
        // On a mismatch nothing is consumed and the cursor is marked as failed. Returning the
        // cursor either way lets the value step be chained to the key.
        if (ok_ && rest_.starts_with(text)) {
            rest_.remove_prefix(text.size());
        } else {
            ok_ = false;
        }
        return *this;
    }
    // `null` leaves the value absent and answers false; otherwise answers whether a value follows.
    bool value_follows() {
        // False means either null or an earlier failure. Callers skip the value in both cases, and
        // done() tells them apart at the end.
        if (!ok_) return false;
        if (rest_.starts_with("null")) {
            rest_.remove_prefix(4);
            return false;
        }
        return true;
    }
    // Takes "-15," as follows: the sign sets `digits_at` to 1, the loop stops at length 3, two
    // digits give 15, the sign makes it -15, and three characters are consumed.
    void integer(std::int32_t& target) {
        if (!ok_) return;
        std::size_t length = rest_.starts_with('-') ? 1 : 0;
        const std::size_t digits_at = length;
        while (length < rest_.size() && rest_[length] >= '0' && rest_[length] <= '9') ++length;
        const std::size_t digits = length - digits_at;
        // No leading zero, no "-0", at most ten digits: anything else is the full reader's.
        if (digits == 0 || digits > 10 || (rest_[digits_at] == '0' && (digits > 1 || digits_at == 1))) {
            ok_ = false;
            return;
        }
        // Ten digits reach at most 9999999999, which fits in 64 bits, so the sum cannot overflow.
        // The range is tested after the sign is applied, which lets -2147483648 through and
        // refuses 2147483648.
        std::int64_t number = 0;
        for (std::size_t index = digits_at; index < length; ++index)
            number = number * 10 + (rest_[index] - '0');
        if (digits_at == 1) number = -number;
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            ok_ = false;
            return;
        }
        target = static_cast<std::int32_t>(number);
        // A fraction or exponent is left in place: for "1.5" only "1" is taken, and the next
        // literal then fails on ".5".
        rest_.remove_prefix(length);
    }
    void optional_integer(std::optional<std::int32_t>& target) {
        // The optional is filled before the digits are checked, so after a failure it may hold 0.
        // That value never gets out, because read_written_snapshot drops the snapshot when done()
        // is false.
        if (value_follows()) integer(target.emplace());
    }
    void text(std::string& target) {
        const std::optional<std::string_view> content = string_content();
        if (content) target.assign(*content);
    }
    void optional_text(std::optional<std::string>& target) {
        if (value_follows()) text(target.emplace());
    }
    void align(std::optional<TextAlign>& target) {
        if (!value_follows()) return;
        const std::optional<std::string_view> name = string_content();
        if (!name) return;
        // Compares with the spelling used in snapshots, not the one for views, so a title written
        // with AlignNames::View is not recognized here.
        for (const auto kind : {TextAlign::Top, TextAlign::Middle, TextAlign::Bottom}) {
            if (*name == TextAlign(kind).snapshot_text()) {
                target = TextAlign(kind);
                return;
            }
        }
        ok_ = false;
    }

private:
    // The text between the quotes of the string that starts here, in one pass. An escape or a
    // control character is the full reader's to judge, as is broken UTF-8.
    std::optional<std::string_view> string_content() {
        if (!ok_ || !rest_.starts_with('"')) {
            ok_ = false;
            return std::nullopt;
        }
        // Tracks whether a byte of 0x80 or above was met, so the UTF-8 check runs only for strings
        // that need it.
        bool ascii = true;
        for (std::size_t index = 1; index < rest_.size(); ++index) {
            const auto byte = static_cast<unsigned char>(rest_[index]);
            // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so in valid text this
            // byte can only be a real quote. For `"ab",` it is found at index 3: the content is
            // the two characters after the opening quote, and four characters are consumed.
            if (byte == '"') {
                const std::string_view content = rest_.substr(1, index - 1);
                if (!ascii && !utf8::is_valid(content)) break;
                rest_.remove_prefix(index + 1);
                return content;
            }
            if (byte == '\\' || byte < 0x20) break;
            ascii = ascii && byte < 0x80;
        }
        // Reached by an escape, a control character, broken UTF-8 and a string that never closes.
        ok_ = false;
        return std::nullopt;
    }

    // Points into the caller's text, which must outlive the cursor. The text steps copy what they
    // find, so the finished snapshot's strings do not depend on it.
    std::string_view rest_;
    // Once false it stays false, and later steps then do nothing. This is why the caller can run
    // through every member without checking and ask done() once.
    bool ok_ = true;
};

}  // namespace

std::optional<StateSnapshot> read_written_snapshot(std::string_view text) {
    WrittenForm form(text);
    StateSnapshot snapshot;
    // Each literal holds a key with its surrounding punctuation, in the order the writers use.
    // Extra whitespace, a reordered key or a left-out member therefore ends the attempt: `{"id":
    // 5` passes the literal, but the space is not a digit.
    form.literal(R"({"id":)").optional_integer(snapshot.id);
    form.literal(R"(,"uuid":)").optional_text(snapshot.uuid);
    form.literal(R"(,"title":)");
    if (form.value_follows()) {
        TitleState& title = snapshot.title.emplace();
        form.literal(R"({"value":)").optional_text(title.value);
        form.literal(R"(,"align":)").align(title.align);
        form.literal(R"(,"font":)").optional_text(title.font);
        form.literal(R"(,"color":)").optional_text(title.color);
        form.literal(R"(,"size":)").optional_integer(title.size);
        form.literal("}");
    }
    form.literal(R"(,"icon":)");
    if (form.value_follows()) {
        IconState& icon = snapshot.icon.emplace();
        form.literal(R"({"id":)").optional_integer(icon.id);
        // Path and version are read without a null check, so a null in either place fails the
        // cursor, and the full reader then reports the missing field.
        form.literal(R"(,"path":)").text(icon.path);
        form.literal(R"(,"version":)").integer(icon.version);
        form.literal(R"(,"color":)").optional_text(icon.color);
        form.literal(R"(,"scale":)").optional_integer(icon.scale);
        form.literal(R"(,"mode":)").optional_text(icon.mode);
        form.literal("}");
    }
    form.literal(R"(,"color":)");
    if (form.value_follows()) {
        ColorState& color = snapshot.color.emplace();
        form.literal(R"({"value":)").optional_text(color.value);
        form.literal("}");
    }
    form.literal("}");
    // Members read before a mismatch are thrown away with the snapshot; a partial result is never
    // returned.
    if (!form.done()) return std::nullopt;
    return snapshot;
}

std::optional<StateSnapshot> read_state_snapshot(std::optional<std::string_view> column,
                                                 std::int32_t item_id) {
    if (!column) return std::nullopt;
    // What this system wrote reads in one pass; anything else goes through the full reader.
    if (auto written = read_written_snapshot(*column)) return written;
    auto snapshot = parse_state_snapshot(*column);
    if (snapshot) return std::move(*snapshot);
    // A damaged stored state must not stop the item from being read, but it must be visible.
    log::warn(
        log_target, "Unreadable item state snapshot, using the default",
        {{"item_id", item_id}, {"error", without_content(snapshot.error())}, {"length", column->size()}});
    // A present but empty snapshot, which callers can tell from the absent one given for a NULL
    // column.
    return StateSnapshot{};
}

std::optional<StateSnapshot> read_state_snapshot(const std::optional<std::string>& column,
                                                 std::int32_t item_id) {
    if (!column) return std::nullopt;
    // The explicit optional of string_view selects the other overload; passing `column` itself
    // would call this function again without end.
    return read_state_snapshot(std::optional<std::string_view>(*column), item_id);
}

void append_json(std::string& out, const TitleState& title, AlignNames align_names) {
    json::ObjectWriter writer(out);
    writer.optional_text("value", title.value);
    // The value goes straight into the string that key() hands back, so both branches below must
    // append exactly one JSON value.
    std::string& align = writer.key("align");
    if (title.align) {
        json::append_string(
            align, align_names == AlignNames::Snapshot ? title.align->snapshot_text() : title.align->text());
    } else {
        align += "null";
    }
    writer.optional_text("font", title.font);
    writer.optional_text("color", title.color);
    writer.optional_integer("size", title.size);
}

void append_json(std::string& out, const IconState& icon) {
    json::ObjectWriter writer(out);
    writer.optional_integer("id", icon.id);
    // Written without a null form, matching the readers, which refuse null for path and version.
    writer.text("path", icon.path);
    writer.integer("version", icon.version);
    writer.optional_text("color", icon.color);
    writer.optional_integer("scale", icon.scale);
    writer.optional_text("mode", icon.mode);
}

void append_json(std::string& out, const ColorState& color) {
    json::ObjectWriter writer(out);
    writer.optional_text("value", color.value);
}

void append_json(std::string& out, const StateSnapshot& snapshot) {
    // An absent part is null.
    const auto part = [](std::string& member, const auto& value, auto&&... options) {
        // The trailing options exist for the title, whose overload needs the alignment spelling;
        // the icon and color overloads take none.
        if (value) {
            append_json(member, *value, options...);
        } else {
            member += "null";
        }
    };
    json::ObjectWriter writer(out);
    // The member order here is the one read_written_snapshot expects. If it changed on this side
    // only, the texts would still be read, but through the slower full reader.
    writer.optional_integer("id", snapshot.id);
    writer.optional_text("uuid", snapshot.uuid);
    part(writer.key("title"), snapshot.title, AlignNames::Snapshot);
    part(writer.key("icon"), snapshot.icon);
    part(writer.key("color"), snapshot.color);
}

std::string to_json(const StateSnapshot& snapshot) {
    std::string out;
    append_json(out, snapshot);
    return out;
}

Result<std::optional<std::string>, DomainError> write_state_snapshot(
    const std::optional<StateSnapshot>& snapshot) {
    // An absent snapshot is a success with no text, and read_state_snapshot turns such a NULL
    // column back into no snapshot.
    if (!snapshot) return std::optional<std::string>();
    return std::optional<std::string>(to_json(*snapshot));
}

}  // namespace quorvane::domain
