/*
 * Setting texts are filled from the run store in two stages. build_template_aliases turns the
 * catalog into a map from dotted alias to store key; render_template then walks a JSON value
 * recursively and gives each string to render_text, which finds the placeholders with scan and
 * fetches their values through lookup_template_value. The map holds only names, and values are
 * read at render time, so one map can serve several renderings. A placeholder without a value
 * becomes empty text, not an error.
 */
#include "application/engine/payload_templates.hpp"
#include "kit/utf8.hpp"

#include <cmath>
#include <vector>

#include "application/ports/plugin_catalog_port.hpp"
#include "domain/run_store.hpp"
#include "kit/json/value.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view open_mark = "{{";
constexpr std::string_view close_mark = "}}";

struct Placeholder {
    std::size_t begin = 0;  // at the "{{"
    std::size_t end = 0;    // just behind the "}}"
    std::string_view name;
};

// Finds placeholders from left to right, without overlap. The first closing mark after an opening
// one ends it, so "{{a {{b}}" is a single placeholder named "a {{b". An opening mark that is never
// closed stays as plain text. The names are views into `text`, which must outlive the result.
std::vector<Placeholder> scan(std::string_view text) {
    std::vector<Placeholder> found;
    std::size_t at = 0;
    while (true) {
        const auto open = text.find(open_mark, at);
        if (open == std::string_view::npos) break;
        const auto close = text.find(close_mark, open + open_mark.size());
        if (close == std::string_view::npos) break;
        const auto inner = text.substr(open + open_mark.size(), close - open - open_mark.size());
        found.push_back({open, close + close_mark.size(), utf8::trim_white_space(inner)});
        at = close + close_mark.size();
    }
    return found;
}

void append_text(std::string& out, const ScalarValue& value) {
    if (const auto* text = value.if_string()) {
        out += *text;
    } else if (const auto* number = value.if_number()) {
        out += plain_number_text(*number);
    } else {
        // Relies on a scalar being text, number or boolean; a further kind would dereference null
        // here and in as_json.
        out += *value.if_boolean() ? "true" : "false";
    }
}

json::Value as_json(const ScalarValue& value) {
    if (const auto* text = value.if_string()) return json::Value(*text);
    if (const auto* number = value.if_number()) {
        // JSON has no form for NaN or infinity, so such a number becomes null.
        if (!std::isfinite(*number)) return json::Value(nullptr);
        return json::Value(*number);
    }
    return json::Value(*value.if_boolean());
}

json::Value render_text(const std::string& text, const TemplateAliases& aliases, const domain::RunStore& run_store) {
    const auto placeholders = scan(text);
    if (placeholders.empty()) return json::Value(text);
    // The placeholder must span the whole text to keep its type. With true stored under p.t.k, "{{
    // p.t.k }}" gives the JSON boolean, while "x{{ p.t.k }}" gives the text "xtrue".
    if (placeholders.size() == 1 && placeholders.front().begin == 0 && placeholders.front().end == text.size()) {
        const auto value = lookup_template_value(placeholders.front().name, aliases, run_store);
        if (!value) return json::Value(std::string());
        return as_json(*value);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& placeholder : placeholders) {
        // `copied` marks how far the source has been consumed. In "a{{x}}b" the placeholder spans
        // 1 to 6: "a" is copied, the value appended, and the tail starts at 6. A missing value
        // adds nothing, yet its marks are still skipped.
        out.append(text, copied, placeholder.begin - copied);
        if (const auto value = lookup_template_value(placeholder.name, aliases, run_store)) append_text(out, *value);
        copied = placeholder.end;
    }
    // When the text ends in a placeholder, `copied` equals its size, which append accepts and adds
    // nothing for.
    out.append(text, copied, std::string::npos);
    return json::Value(std::move(out));
}

}  // namespace

TemplateAliases build_template_aliases(const PluginCatalogPort& catalog) {
    TemplateAliases aliases;
    const auto entries = catalog.list_entries();
    if (!entries) return aliases;
    for (const auto& entry : *entries) {
        for (const auto& action : entry.actions) {
            for (const auto& produce : action.produces) {
                // The parts are joined without escaping, so plugin "a.b" with type "c" and plugin
                // "a" with type "b.c" share the alias "a.b.c.k" for key "k". Within an entry,
                // events are entered after actions and replace them on such a clash.
                aliases.insert_or_assign(entry.name + "." + action.type + "." + produce.key,
                                         RunValueKey{entry.name, action.type, produce.key});
            }
        }
        for (const auto& event : entry.events) {
            for (const auto& field : event.fields) {
                aliases.insert_or_assign(entry.name + "." + event.type + "." + field.key,
                                         RunValueKey{entry.name, event.type, field.key});
            }
        }
    }
    return aliases;
}

std::optional<ScalarValue> lookup_template_value(std::string_view name, const TemplateAliases& aliases,
                                                 const domain::RunStore& run_store) {
    if (aliases.empty()) return std::nullopt;
    const auto found = aliases.find(std::string(name));
    if (found == aliases.end()) return std::nullopt;
    const auto& [plugin, owner, key] = found->second;
    // A declared value that the run has not stored gives nothing, just like an unknown alias.
    return run_store.get(plugin, owner, key);
}

json::Value render_template(const json::Value& value, const TemplateAliases& aliases,
                            const domain::RunStore& run_store) {
    // Each branch dereferences the accessor that matches the type just tested. The recursion goes
    // one call deeper per nesting level.
    switch (value.type()) {
        case json::Type::String: return render_text(*value.if_string(), aliases, run_store);
        case json::Type::Array: {
            json::Array rendered;
            rendered.reserve(value.if_array()->size());
            for (const auto& element : *value.if_array()) rendered.push_back(render_template(element, aliases, run_store));
            return json::Value(std::move(rendered));
        }
        case json::Type::Object: {
            json::Object rendered;
            for (const auto& member : value.if_object()->members) {
                rendered.add(member.key, render_template(member.value, aliases, run_store));
            }
            return json::Value(std::move(rendered));
        }
        default: return value;
    }
}

}  // namespace quorvane::application
