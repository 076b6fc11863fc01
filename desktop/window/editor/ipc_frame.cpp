#include "desktop/window/editor/ipc_frame.hpp"

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop::editor {
namespace {

constexpr std::size_t frame_depth_budget = 64;

IpcFrameError frame_error(std::optional<std::uint64_t> id, std::string text) {
    return {id, "invalid call frame: " + std::move(text)};
}

}  // namespace

Result<IpcFrame, IpcFrameError> read_ipc_frame(std::string_view text) {
    auto parsed = json::parse(text, {.depth_budget = frame_depth_budget, .duplicate_keys = json::DuplicateKeys::Reject});
    if (!parsed) return fail(frame_error(std::nullopt, parsed.error().text()));
    auto* object = parsed->if_object();
    if (object == nullptr) return fail(frame_error(std::nullopt, "expected an object"));

    std::optional<std::uint64_t> id;
    if (const auto* id_value = object->find("id")) {
        const auto number = id_value->to_uint64();
        if (!number || *number > max_call_id) return fail(frame_error(std::nullopt, "`id` must be a non-negative integer"));
        id = *number;
    } else {
        return fail(frame_error(std::nullopt, "missing field `id`"));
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
            return fail(frame_error(id, "unknown field `" + member.key + "`"));
        }
    }
    if (!has_cmd) return fail(frame_error(id, "missing field `cmd`"));
    return frame;
}

std::string answer_frame(std::uint64_t id, std::string_view result_json) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":";
    out.append(result_json.empty() ? std::string_view("null") : result_json);
    out.push_back('}');
    return out;
}

std::string rejection_frame(std::uint64_t id, std::string_view text) {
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
