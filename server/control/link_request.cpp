/*
 * Parses the body into a JSON tree, then walks the members once, checking for repeats and
 * collecting the three known texts, and last looks for gaps. The first fault found ends the
 * reading.
 */
#include "server/control/link_request.hpp"

#include <array>
#include <optional>
#include <unordered_set>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::server {

namespace {

LinkRequestError data_fault(std::string message, json::Position position) {
    return {LinkRequestError::Kind::Data, json::ReadError{std::move(message), position}.text()};
}

}  // namespace

Result<application::LinkRequest, LinkRequestError> read_link_request(std::string_view body) {
    // Repeats are kept so that they are reported as a data fault, not a syntax one.
    auto tree = json::parse(body, {.duplicate_keys = json::DuplicateKeys::Keep});
    if (!tree) return fail(LinkRequestError{LinkRequestError::Kind::Syntax, tree.error().text()});
    const json::Object* object = tree->if_object();
    // Faults about the body as a whole carry the position of its end; those about one member carry
    // the end of its key or value.
    if (object == nullptr) return fail(data_fault(json::invalid_type(*tree, "struct LinkRequest"), tree->end));

    // The order matters: `values` shares these indexes, and the return fills LinkRequest's fields
    // by position.
    static constexpr std::array<std::string_view, 3> names{"packageId", "sourcePath", "builtPath"};
    std::array<std::optional<std::string>, 3> values;
    std::unordered_set<std::string_view> seen;
    for (const json::Member& member : object->members) {
        // Applies to unknown members as well: they are ignored once, but a repeat is still an
        // error.
        if (!seen.insert(member.key).second) return fail(data_fault(json::duplicate_field(member.key), member.key_end));
        for (std::size_t field = 0; field < names.size(); ++field) {
            if (member.key != names[field]) continue;
            auto text = json::read_string(member.value);
            if (!text) return fail(data_fault(std::move(text.error()), member.value.end));
            values[field] = std::move(*text);
        }
    }
    // Gaps are reported in the order of `names`: {"builtPath":"b"} names packageId, not
    // sourcePath.
    for (std::size_t field = 0; field < names.size(); ++field) {
        if (!values[field]) return fail(data_fault(json::missing_field(names[field]), tree->end));
    }
    return application::LinkRequest{std::move(*values[0]), std::move(*values[1]), std::move(*values[2])};
}

}  // namespace quorvane::server
