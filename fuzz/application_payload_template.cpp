// Settings and payloads that plugins hand to a run: rendering never fails, keeps every member
// name and array length, leaves text without placeholders alone and always writes JSON that reads
// back; the payload filter stores only declared keys with values of the declared type.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/engine/payload_filters.hpp"
#include "application/engine/payload_templates.hpp"
#include "application/ports/plugin_catalog_port.hpp"
#include "domain/run_store.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace {

using namespace quorvane;
using application::CatalogEntry;

// A fixed catalog with a single plugin "p", one action "a" and one event "e". Just list_entries()
// carries content; the other members give constant answers, so results depend on the fuzz input
// alone.
class Catalog final : public application::PluginCatalogPort {
public:
    Catalog() {
        CatalogEntry entry;
        entry.name = "p";
        application::CatalogAction action;
        action.type = "a";
        // The action declares a number and a text, matching the two values that the harness stores
        // under "p", "a" before rendering.
        action.produces = {{"n", "N", "number"}, {"t", "T", "string"}};
        entry.actions = {action};
        application::CatalogEvent event;
        event.type = "e";
        // One field for each type the harness checks after filtering. The key "x" is deliberately
        // not among them.
        event.fields = {{"n", "N", "number", std::nullopt}, {"t", "T", "string", std::nullopt},
                        {"b", "B", "boolean", std::nullopt}};
        entry.events = {event};
        entries_ = {entry};
    }
    Result<std::vector<CatalogEntry>, domain::DomainError> list_entries() const override { return entries_; }
    bool declares_action(std::string_view, std::string_view) const override { return false; }
    bool declares_variable_source(std::string_view, std::string_view) const override { return false; }
    bool declares_query_source(std::string_view, std::string_view) const override { return false; }
    bool source_requires_item(std::string_view, std::string_view) const override { return true; }
    bool declares_options(std::string_view, std::string_view) const override { return false; }
    bool declares_event(std::string_view, std::string_view) const override { return false; }
    Result<std::vector<application::CatalogIssue>, domain::DomainError> issues() const override { return {}; }
    std::vector<application::DevelopmentLinkStatus> development_links() const override { return {}; }
    Result<application::DevelopmentLinkStatus, domain::DomainError> create_development_link(
        application::LinkRequest) override {
        return fail(domain::DomainError::infrastructure("not here"));
    }
    Result<application::DevelopmentLinkStatus, domain::DomainError> remove_development_link(std::string_view) override {
        return fail(domain::DomainError::infrastructure("not here"));
    }

private:
    std::vector<CatalogEntry> entries_;
};

// Searches text values at any depth, but not member names. A lone "{{" without its closing marks
// counts too, so a doubtful input skips the unchanged check instead of failing it.
bool has_open_mark(const json::Value& value) {
    if (const auto* text = value.if_string()) return text->find("{{") != std::string::npos;
    if (const auto* array = value.if_array()) {
        for (const auto& element : *array) {
            if (has_open_mark(element)) return true;
        }
    }
    if (const auto* object = value.if_object()) {
        for (const auto& member : object->members) {
            if (has_open_mark(member.value)) return true;
        }
    }
    return false;
}

// Same member names in the same order and the same array lengths; only texts may change.
bool same_shape(const json::Value& input, const json::Value& output) {
    // A text may render to anything, even a value of another type, so nothing below this point is
    // compared.
    if (input.is_string()) return true;
    if (const auto* array = input.if_array()) {
        const auto* rendered = output.if_array();
        // Sizes must match before the loop, since it indexes both arrays with the same position.
        if (!rendered || rendered->size() != array->size()) return false;
        for (std::size_t index = 0; index < array->size(); ++index) {
            if (!same_shape((*array)[index], (*rendered)[index])) return false;
        }
        return true;
    }
    if (const auto* object = input.if_object()) {
        const auto* rendered = output.if_object();
        if (!rendered || rendered->members.size() != object->members.size()) return false;
        for (std::size_t index = 0; index < object->members.size(); ++index) {
            // Members are compared by position, so a swapped order fails even when the same names
            // are present.
            if (object->members[index].key != rendered->members[index].key) return false;
            if (!same_shape(object->members[index].value, rendered->members[index].value)) return false;
        }
        return true;
    }
    // Numbers, booleans and null hold no placeholder and must come back equal.
    return input == output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Duplicate keys are kept, so {"a":1,"a":2} stays two members and same_shape also covers such
    // objects.
    const auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep});
    // Input that is not JSON says nothing about rendering and is passed over.
    if (!value) return 0;
    const Catalog catalog;
    auto store = domain::RunStore::create();
    store->set("p", "a", "n", domain::VariableValue(3.5));
    // This stored text is itself a placeholder, so a rendered result may contain "{{" again. The
    // test for open marks further down therefore looks at the input and not at the result.
    store->set("p", "a", "t", domain::VariableValue("{{p.a.n}}"));

    const auto aliases = application::build_template_aliases(catalog);
    const auto rendered = application::render_template(*value, aliases, *store);
    check(same_shape(*value, rendered), "rendering keeps member names and array lengths");
    // Stronger than the shape check: without an open mark the texts must be equal as well.
    if (!has_open_mark(*value)) check(rendered == *value, "a value without placeholders renders unchanged");
    check(json::parse(json::write(rendered)).has_value(), "the rendered value writes JSON that reads back");

    // A fresh store, so that whatever is found below can only have come from the filter and not
    // from the values set for rendering.
    auto payload_store = domain::RunStore::create();
    application::filter_event_payload("p", "e", *value, catalog, *payload_store);
    const auto n = payload_store->get("p", "e", "n");
    // Absence is fine, as the input may lack the field or hold a wrong type: {"n":"5"} may leave
    // nothing, but must not leave a text.
    check(!n || n->if_number(), "a stored number field is a number");
    const auto t = payload_store->get("p", "e", "t");
    check(!t || t->if_string(), "a stored text field is a text");
    const auto b = payload_store->get("p", "e", "b");
    check(!b || b->if_boolean(), "a stored boolean field is a boolean");
    // Holds even for an input such as {"x":1}, because the event does not declare that key.
    check(!payload_store->get("p", "e", "x"), "an undeclared key is never stored");
    return 0;
}
