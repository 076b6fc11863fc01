/*
 * Gives JSON objects the behaviour of ordered maps, either by rebuilding a value or by writing it
 * straight to text. Both functions recurse through arrays and objects and rely on kept_members for
 * the order and choice of keys, so a value gives the same member order by either way.
 */
#include "server/messages/ordered_json.hpp"

#include <algorithm>
#include <vector>

#include "kit/json/writer.hpp"

namespace quorvane::server {
namespace {

// The members of an object that an ordered map keeps, by ascending key: of each run of equal
// keys, the one given last.
std::vector<const json::Member*> kept_members(const json::Object& object) {
    // Holds pointers into `object`, which must stay alive and unchanged while the result is used.
    std::vector<const json::Member*> members;
    members.reserve(object.members.size());
    for (const json::Member& member : object.members) {
        members.push_back(&member);
    }
    // The sort must be stable: equal keys then stay in the order given, so the last of a run is
    // the one given last. Members b:1, a:2, b:3 sort to a:2, b:1, b:3, and a:2, b:3 are kept.
    std::stable_sort(members.begin(), members.end(), [](const json::Member* left, const json::Member* right) {
        return left->key < right->key;
    });
    std::vector<const json::Member*> kept;
    kept.reserve(members.size());
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (index + 1 < members.size() && members[index + 1]->key == members[index]->key) {
            continue;
        }
        kept.push_back(members[index]);
    }
    return kept;
}

}  // namespace

json::Value ordered_json(const json::Value& value) {
    if (const auto* array = value.if_array()) {
        json::Array copy;
        copy.reserve(array->size());
        for (const json::Value& element : *array) {
            copy.push_back(ordered_json(element));
        }
        return json::Value(std::move(copy));
    }
    if (const auto* object = value.if_object()) {
        json::Object copy;
        const auto kept = kept_members(*object);
        copy.members.reserve(kept.size());
        for (const json::Member* member : kept) {
            copy.add(member->key, ordered_json(member->value));
        }
        return json::Value(std::move(copy));
    }
    json::Value copy = value;
    // Arrays and objects are rebuilt from new values, so only a copied scalar still carries its
    // end position from the source text.
    copy.end = {};
    return copy;
}

bool append_ordered_json(std::string& out, const json::Value& value, std::size_t depth_budget) {
    if (const auto* array = value.if_array()) {
        // Each array or object uses up one level, and scalars use none: a budget of 1 writes [1],
        // but for [[1]] the inner array meets 0 and the call fails with "[" already appended.
        if (depth_budget == 0) {
            return false;
        }
        out += '[';
        for (std::size_t index = 0; index < array->size(); ++index) {
            if (index > 0) {
                out += ',';
            }
            if (!append_ordered_json(out, (*array)[index], depth_budget - 1)) {
                return false;
            }
        }
        out += ']';
        return true;
    }
    if (const auto* object = value.if_object()) {
        if (depth_budget == 0) {
            return false;
        }
        out += '{';
        bool first = true;
        for (const json::Member* member : kept_members(*object)) {
            if (!first) {
                out += ',';
            }
            first = false;
            json::append_string(out, member->key);
            out += ':';
            if (!append_ordered_json(out, member->value, depth_budget - 1)) {
                return false;
            }
        }
        out += '}';
        return true;
    }
    json::append(out, value);
    return true;
}

}  // namespace quorvane::server
