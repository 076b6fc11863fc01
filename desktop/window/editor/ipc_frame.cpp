#include "desktop/window/editor/ipc_frame.hpp"

#include "desktop/window/editor/capability.hpp"
#include "domain/action.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop::editor {
namespace {

// Deep enough for every action tree the domain keeps (an action, its "children" object and a role's
// array are three levels each, under the frame, its arguments and the item's trigger): a deeper
// tree is then refused by the command with its own text, not dropped here unanswered.
constexpr std::size_t frame_depth_budget = 3 * domain::max_action_list_depth + 16;

IpcFrameError frame_error(std::optional<std::int64_t> id, std::string text) {
    return {id, "invalid call frame: " + std::move(text)};
}

// The frame's id when it has exactly one that is an integer, so even a refused frame can be
// answered; a page's call must always settle.
std::optional<std::int64_t> readable_id(const json::Object& object) {
    std::optional<std::int64_t> id;
    bool seen = false;
    for (const auto& member : object.members) {
        if (member.key != "id") continue;
        if (seen) return std::nullopt;
        seen = true;
        id = member.value.to_int64();
    }
    return id;
}

}  // namespace

Result<IpcFrame, IpcFrameError> read_ipc_frame(std::string_view text) {
    auto parsed = json::parse(
        text, {.depth_budget = frame_depth_budget, .duplicate_keys = json::DuplicateKeys::Reject});
    if (!parsed) {
        // A repeated key is refused, but the frame is still read once more for its id.
        std::optional<std::int64_t> id;
        auto kept = json::parse(
            text, {.depth_budget = frame_depth_budget, .duplicate_keys = json::DuplicateKeys::Keep});
        if (kept && kept->is_object()) id = readable_id(*kept->if_object());
        // The reader's text may quote a key; it is capped as every echoed name is.
        return fail(frame_error(id, echoed_name(parsed.error().text())));
    }
    auto* object = parsed->if_object();
    if (object == nullptr) return fail(frame_error(std::nullopt, "expected an object"));

    const auto* id_value = object->find("id");
    if (id_value == nullptr) return fail(frame_error(std::nullopt, "missing field `id`"));
    const auto id = readable_id(*object);
    if (!id || *id < 0 || static_cast<std::uint64_t>(*id) > max_call_id) {
        return fail(frame_error(id, "`id` must be a non-negative integer"));
    }

    IpcFrame frame;
    frame.id = *id;
    frame.args = json::Object{};
    bool has_cmd = false;
    for (auto& member : object->members) {
        if (member.key == "id") continue;
        if (member.key == "cmd") {
            const auto* name = member.value.if_string();
            if (name == nullptr || name->empty()) return fail(frame_error(id, "`cmd` must be a non-empty string"));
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

std::string event_frame(std::string_view event, std::string_view payload_json) {
    std::string out = "{\"event\":";
    json::append_string(out, event);
    out += ",\"payload\":";
    out.append(payload_json.empty() ? std::string_view("null") : payload_json);
    out.push_back('}');
    return out;
}

}  // namespace quorvane::desktop::editor
