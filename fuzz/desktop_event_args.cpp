// The argument readers of the event, variable and client commands on any JSON: each read either
// yields a record or a non-empty rejection text, and a record written back reads the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/commands/event_args.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

using quorvane::fuzz::check;
namespace application = quorvane::application;
namespace args = quorvane::desktop::event_args;
namespace json = quorvane::json;

namespace {

// An absent value is written as null and not left out, so callers can put the key in front without
// a condition. The reader has to turn that null back into an absent value for the records to
// compare equal.
void append_optional_int(std::string& out, const std::optional<std::int32_t>& value) {
    out += value ? std::to_string(*value) : "null";
}

void append_optional_text(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        json::append_string(out, *value);
    } else {
        out += "null";
    }
}

// Appends one action as a JSON object and calls itself for each action in its children, so the
// recursion goes as deep as the record nests. Children are an object from role to list: a role
// "then" with two actions gives "children":{"then":[{...},{...}]}, and no roles give {}. The keys
// must stay those the reader knows, or the round trip in check_reader breaks.
void append_action(std::string& out, const application::SetActionDto& action) {
    out += "{\"id\":";
    append_optional_int(out, action.id);
    out += ",\"uuid\":";
    json::append_string(out, action.uuid);
    out += ",\"type\":";
    json::append_string(out, action.type);
    out += ",\"group\":";
    json::append_string(out, action.group);
    out += ",\"settings\":";
    append_optional_text(out, action.settings);
    out += action.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    out += ",\"children\":{";
    // Walking the roles gives no index, so a flag tells when a comma is due; the lists inside use
    // their index.
    bool first_role = true;
    for (const auto& [role, list] : action.children) {
        if (!first_role) out += ',';
        first_role = false;
        json::append_string(out, role);
        out += ":[";
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (index > 0) out += ',';
            append_action(out, list[index]);
        }
        out += ']';
    }
    out += "}}";
}

// Writes the record that read_set_event_actions reads, leaving each action to append_action. An
// empty list is still written, as [].
std::string event_actions_json(const application::SetEventActionsDto& event) {
    std::string out = "{\"id\":";
    append_optional_int(out, event.id);
    out += ",\"settings\":";
    append_optional_text(out, event.settings);
    out += ",\"actions\":[";
    for (std::size_t index = 0; index < event.actions.size(); ++index) {
        if (index > 0) out += ',';
        append_action(out, event.actions[index]);
    }
    out += "],\"subscriptions\":[";
    for (std::size_t index = 0; index < event.subscriptions.size(); ++index) {
        const auto& subscription = event.subscriptions[index];
        if (index > 0) out += ',';
        out += "{\"id\":";
        append_optional_int(out, subscription.id);
        out += ",\"group\":";
        json::append_string(out, subscription.group);
        out += ",\"type\":";
        json::append_string(out, subscription.type);
        out += ",\"settings\":";
        append_optional_text(out, subscription.settings);
        out += '}';
    }
    out += "]}";
    return out;
}

// Reads the value, writes the record as text, parses that and reads it with the same reader. The
// two records are compared, not the texts, so the input may differ in form from what the writer
// gives. A rejected value ends here once its text is checked, which is the normal course for input
// that suits another reader.
template <typename Record, typename Reader, typename Writer>
void check_reader(const json::Value& value, Reader&& reader, Writer&& writer, const char* what) {
    const auto read = reader(value);
    if (!read) {
        check(!read.error().empty(), "a rejection has a text");
        return;
    }
    const std::string written = writer(*read);
    const auto again = json::parse(written);
    check(again.has_value(), "a written record is JSON");
    const auto reread = reader(*again);
    check(reread.has_value() && *reread == *read, what);
}

// Hands one value to all five readers in turn. A rejection returns only from its own check_reader
// call, so the rest still run.
void check_all(const json::Value& value) {
    check_reader<application::SetEventActionsDto>(value, args::read_set_event_actions, event_actions_json,
                                                  "event actions survive a round trip");
    check_reader<application::SetEventDto>(
        value, args::read_set_event,
        [](const application::SetEventDto& event) {
            std::string out = "{\"id\":" + std::to_string(event.id) + ",\"name\":";
            json::append_string(out, event.name);
            out += ",\"eventGroupId\":";
            append_optional_int(out, event.event_group_id);
            out += ",\"queueId\":";
            append_optional_int(out, event.queue_id);
            return out + '}';
        },
        "an event survives a round trip");
    check_reader<args::UpdateClientDto>(
        value, args::read_update_client,
        [](const args::UpdateClientDto& update) {
            std::string out = "{\"id\":" + std::to_string(update.id) + ",\"name\":";
            append_optional_text(out, update.name);
            return out + '}';
        },
        "a client update survives a round trip");
    check_reader<args::CreateVariableDto>(
        value, args::read_create_variable,
        [](const args::CreateVariableDto& variable) {
            std::string out = "{\"name\":";
            json::append_string(out, variable.name);
            // The type's name goes between plain quotes without append_string, so it must hold
            // nothing that JSON needs escaped.
            out += ",\"type\":\"" + std::string(variable.type.name()) + "\",\"persistent\":";
            return out + (variable.persistent ? "true}" : "false}");
        },
        "a new variable survives a round trip");
    check_reader<args::UpdateVariableDto>(
        value, args::read_update_variable,
        [](const args::UpdateVariableDto& variable) {
            std::string out = "{\"uuid\":";
            json::append_string(out, variable.uuid);
            out += ",\"name\":";
            json::append_string(out, variable.name);
            out +=
                variable.persistent ? ",\"persistent\":true,\"value\":" : ",\"persistent\":false,\"value\":";
            // The value appends its own complete JSON, so no quotes are put around it here.
            variable.value.append_json(out);
            return out + '}';
        },
        "a variable update survives a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = json::parse(text);
    if (!value) return 0;
    check_all(*value);
    // The call's arguments hold each record under its key.
    if (const json::Object* object = value->if_object()) {
        // The whole value was tried above; this adds its direct members, one level down. For
        // {"event":{"id":1}} the readers get the outer object and then {"id":1}. An array or a
        // plain value is tried only as a whole.
        for (const json::Member& member : object->members) check_all(member.value);
    }
    return 0;
}
