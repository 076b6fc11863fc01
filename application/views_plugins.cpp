#include "application/views_plugins.hpp"

#include <algorithm>
#include <utility>

#include "kit/json/object_writer.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::application {

namespace {

void append_any(std::string& out, const std::optional<json::Value>& value) {
    if (value) {
        // Manifest operands were read within the reader's depth budget.
        json::append(out, json::with_sorted_keys(*value));
    } else {
        out += "null";
    }
}

template <typename Element>
void append_array(std::string& out, const std::vector<Element>& elements) {
    out += '[';
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if (index > 0) out += ',';
        append_json(out, elements[index]);
    }
    out += ']';
}

template <typename View>
std::string written(const View& view) {
    std::string out;
    if constexpr (requires { view.size(); }) {
        append_array(out, view);
    } else {
        append_json(out, view);
    }
    return out;
}

}  // namespace

ActionInfo to_action_info(const CatalogAction& action) {
    ActionInfo info;
    info.name = action.name;
    info.type = action.type;
    info.editor = action.editor;
    info.icon = action.icon;
    info.produces.reserve(action.produces.size());
    for (const RawProduce& produce : action.produces) info.produces.push_back({produce.key, produce.name, produce.type});
    info.context = action.standalone ? "standalone" : "item";
    return info;
}

PluginInfo to_plugin_info(const CatalogEntry& entry, const PluginStatusEntry& status) {
    PluginInfo info;
    info.name = entry.name;
    info.title = entry.title;
    info.version = entry.version;
    info.description = entry.description;
    info.actions.reserve(entry.actions.size());
    for (const CatalogAction& action : entry.actions) info.actions.push_back(to_action_info(action));
    info.sources.reserve(entry.sources.size());
    for (const CatalogSource& source : entry.sources) {
        SourceInfo view{source.key, source.name, source.type, {}, source.operand};
        for (const RawSourceParam& param : source.params) {
            view.params.push_back({param.key, param.name, param.editor, param.options});
        }
        info.sources.push_back(std::move(view));
    }
    info.events.reserve(entry.events.size());
    for (const CatalogEvent& event : entry.events) {
        EventInfo view{event.type, event.name, {}};
        for (const RawEventField& field : event.fields) view.fields.push_back({field.key, field.name, field.type, field.operand});
        info.events.push_back(std::move(view));
    }
    info.icon = entry.icon;
    info.editor = entry.editor;
    info.editor_placement = entry.navigation ? "navigation" : "settings";
    info.origin = std::string(origin_text(entry.origin));
    info.status = status.status;
    info.error_message = status.error_message;
    info.error_code = status.error_code;
    return info;
}

PluginError to_plugin_error(const CatalogIssue& issue) {
    return PluginError{issue.plugin_id, std::string(issue_code_text(issue.code)), issue.message};
}

void append_json(std::string& out, const ProduceInfo& produce) {
    json::ObjectWriter writer(out);
    writer.text("key", produce.key);
    writer.text("name", produce.name);
    writer.text("type", produce.type);
}

void append_json(std::string& out, const ActionInfo& action) {
    json::ObjectWriter writer(out);
    writer.text("name", action.name);
    writer.text("type", action.type);
    writer.optional_text("editor", action.editor);
    writer.optional_text("icon", action.icon);
    append_array(writer.key("produces"), action.produces);
    writer.text("context", action.context);
}

void append_json(std::string& out, const SourceParamInfo& param) {
    json::ObjectWriter writer(out);
    writer.text("key", param.key);
    writer.text("name", param.name);
    writer.text("editor", param.editor);
    writer.optional_text("options", param.options);
}

void append_json(std::string& out, const SourceInfo& source) {
    json::ObjectWriter writer(out);
    writer.text("key", source.key);
    writer.text("name", source.name);
    writer.text("type", source.type);
    append_array(writer.key("params"), source.params);
    append_any(writer.key("operand"), source.operand);
}

void append_json(std::string& out, const EventFieldInfo& field) {
    json::ObjectWriter writer(out);
    writer.text("key", field.key);
    writer.text("name", field.name);
    writer.text("type", field.type);
    append_any(writer.key("operand"), field.operand);
}

void append_json(std::string& out, const EventInfo& event) {
    json::ObjectWriter writer(out);
    writer.text("type", event.type);
    writer.text("name", event.name);
    append_array(writer.key("fields"), event.fields);
}

void append_json(std::string& out, const PluginInfo& plugin) {
    json::ObjectWriter writer(out);
    writer.text("name", plugin.name);
    writer.text("title", plugin.title);
    writer.text("version", plugin.version);
    writer.text("description", plugin.description);
    append_array(writer.key("actions"), plugin.actions);
    append_array(writer.key("sources"), plugin.sources);
    append_array(writer.key("events"), plugin.events);
    writer.optional_text("icon", plugin.icon);
    writer.optional_text("editor", plugin.editor);
    writer.text("editorPlacement", plugin.editor_placement);
    writer.text("origin", plugin.origin);
    writer.text("status", status_text(plugin.status));
    if (plugin.error_message) writer.text("errorMessage", *plugin.error_message);
    if (plugin.error_code) writer.text("errorCode", *plugin.error_code);
}

void append_json(std::string& out, const PluginError& error) {
    json::ObjectWriter writer(out);
    writer.text("name", error.name);
    writer.text("errorCode", error.error_code);
    writer.text("message", error.message);
}

std::string to_json(const PluginInfo& plugin) { return written(plugin); }
std::string to_json(const std::vector<PluginInfo>& plugins) { return written(plugins); }
std::string to_json(const PluginError& error) { return written(error); }
std::string to_json(const std::vector<PluginError>& errors) { return written(errors); }

}  // namespace quorvane::application
