#include "desktop/window/editor/ipc_frame.hpp"

#include "desktop/window/editor/capability.hpp"
#include "domain/action.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/text_scan.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop::editor {
namespace {

// Deep enough for every action tree the domain keeps (an action, its "children" object and a role's
// array are three levels each, under the frame, its arguments and the item's trigger): a deeper
// tree is then refused by the command with its own text, not dropped here unanswered.
constexpr std::size_t frame_depth_budget = 3 * domain::max_action_list_depth + 16;

IpcFrameError frame_error(std::optional<std::string> id, std::string text) {
    return {std::move(id), "invalid call frame: " + std::move(text)};
}

// The end of the value that starts at `at`, found without judging the value (its numbers, its
// nesting, its keys), or npos. Unlike json::skip_value it must hold on text the reader refused:
// a scalar runs to the next delimiter, whatever its characters.
std::size_t value_end(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = json::scan_string(text, i);
            if (i == std::string_view::npos) return i;
            if (depth == 0) return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || json::is_whitespace(c))) {
            return i;
        }
        ++i;
    }
    return depth == 0 ? i : std::string_view::npos;
}

// The id to answer with: a number, written back in the reader's own form so that the page's
// call of that number settles. Other values cannot name a call.
std::optional<std::string> id_text(const json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    return json::write(value);
}

// The first "id" member of a top-level object that did not parse as a whole (a number out of
// range, a repeated key, a broken string later on): walked member by member so that what fails
// after the id, or in another member, does not hide it.
std::optional<std::string> scanned_id(std::string_view text) {
    std::size_t at = json::skip_whitespace(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    ++at;
    while (true) {
        at = json::skip_whitespace(text, at);
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const auto key_end = json::scan_string(text, at);
        if (key_end == std::string_view::npos) return std::nullopt;
        const auto key = json::parse(text.substr(at, key_end - at));
        at = json::skip_whitespace(text, key_end);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        at = json::skip_whitespace(text, at + 1);
        const auto end = value_end(text, at);
        if (end == std::string_view::npos || end == at) return std::nullopt;
        if (key && key->if_string() != nullptr && *key->if_string() == "id") {
            const auto value = json::parse(text.substr(at, end - at));
            return value ? id_text(*value) : std::nullopt;
        }
        at = json::skip_whitespace(text, end);
        if (at >= text.size() || text[at] != ',') return std::nullopt;
        ++at;
    }
}

}  // namespace

Result<IpcFrame, IpcFrameError> read_ipc_frame(std::string_view text) {
    auto parsed = json::parse(
        text, {.depth_budget = frame_depth_budget, .duplicate_keys = json::DuplicateKeys::Reject});
    if (!parsed) {
        // The reader's text may quote a key; it is capped as every echoed name is.
        return fail(frame_error(scanned_id(text), echoed_name(parsed.error().text())));
    }
    auto* object = parsed->if_object();
    if (object == nullptr) return fail(frame_error(std::nullopt, "expected an object"));

    const auto* id_value = object->find("id");
    if (id_value == nullptr) return fail(frame_error(std::nullopt, "missing field `id`"));
    const auto id = id_text(*id_value);
    const auto number = id_value->to_int64();
    if (!number || *number < 0 || static_cast<std::uint64_t>(*number) > max_call_id) {
        return fail(frame_error(id, "`id` must be a non-negative integer"));
    }

    IpcFrame frame;
    frame.id = *number;
    frame.args = json::Object{};
    bool has_cmd = false;
    for (auto& member : object->members) {
        if (member.key == "id") continue;
        if (member.key == "cmd") {
            const auto* name = member.value.if_string();
            if (name == nullptr || name->empty())
                return fail(frame_error(id, "`cmd` must be a non-empty string"));
            frame.cmd = *name;
            has_cmd = true;
        } else if (member.key == "args") {
            if (!member.value.is_object()) return fail(frame_error(id, "`args` must be an object"));
            frame.args = std::move(member.value);
        } else {
            return fail(frame_error(id, "unknown field `" + echoed_name(member.key) + "`"));
        }
    }
    if (!has_cmd) return fail(frame_error(id, "missing field `cmd`"));
    return frame;
}

std::string answer_frame(std::int64_t id, std::string_view result_json) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":";
    out.append(result_json.empty() ? std::string_view("null") : result_json);
    out.push_back('}');
    return out;
}

std::string rejection_frame(std::int64_t id, std::string_view text) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":";
    json::append_string(out, text);
    out.push_back('}');
    return out;
}

std::string refusal_frame(const IpcFrameError& error) {
    std::string out = "{\"id\":" + error.id.value_or("null") + ",\"ok\":false,\"error\":";
    json::append_string(out, error.text);
    out.push_back('}');
    return out;
}

std::string event_frame(std::string_view event, std::string_view payload_json) {
    std::string out = "{\"event\":";
    json::append_string(out, event);
    out += ",\"payload\":";
    out.append(payload_json.empty() ? std::string_view("null") : payload_json);
    out.push_back('}');
    return out;
}

}  // namespace quorvane::desktop::editor
