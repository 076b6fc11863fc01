/*
 * Implements lookup, comparison, number conversion, depth measuring and key sorting for JSON value
 * trees. An object is a vector of members in order, so lookups walk it from the front and repeated
 * keys can stand side by side. Whole numbers live in either a signed or an unsigned storage; the
 * conversions and the equality of Value bridge the two. Equality of objects and of values call
 * each other down the tree.
 */
#include "kit/json/value.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace quorvane::json {

// With repeated keys the first one wins. The pointer leads into the members vector, so adding a
// member can invalidate it.
const Value* Object::find(std::string_view key) const {
    for (const Member& member : members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (Member& member : members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

// Appends without looking for the key, so a repeat is kept as a second member. The returned
// reference may dangle after the next add.
Value& Object::add(std::string key, Value value) {
    members.push_back(Member{std::move(key), std::move(value), Position{}});
    return members.back().value;
}

// Order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. The stored key positions are not
// compared.
bool operator==(const Object& left, const Object& right) {
    if (left.members.size() != right.members.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.members.size(); ++index) {
        const Member& a = left.members[index];
        const Member& b = right.members[index];
        if (a.key != b.key || !(a.value == b.value)) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> Value::to_int64() const {
    if (const auto* signed_value = std::get_if<std::int64_t>(&storage_)) {
        return *signed_value;
    }
    if (const auto* unsigned_value = std::get_if<std::uint64_t>(&storage_)) {
        // 9223372036854775807 is the largest unsigned value that fits; one more gives nothing
        // instead of wrapping to a negative number.
        if (*unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*unsigned_value);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::to_uint64() const {
    if (const auto* unsigned_value = std::get_if<std::uint64_t>(&storage_)) {
        return *unsigned_value;
    }
    if (const auto* signed_value = std::get_if<std::int64_t>(&storage_)) {
        if (*signed_value >= 0) {
            return static_cast<std::uint64_t>(*signed_value);
        }
    }
    return std::nullopt;
}

// Whole numbers beyond 2^53 may be rounded, as a double cannot hold all of them.
std::optional<double> Value::to_double() const {
    switch (type()) {
        case Type::Integer:
            return static_cast<double>(std::get<std::int64_t>(storage_));
        case Type::Unsigned:
            return static_cast<double>(std::get<std::uint64_t>(storage_));
        case Type::Float:
            return std::get<double>(storage_);
        default:
            return std::nullopt;
    }
}

// Walks depth first with its own stack, whose size is the depth of the current container. A scalar
// counts 0 and [[1],[[]]] counts 3. The walk stops as soon as limit is reached, so with a limit of
// 2 the same value gives 2 without looking past [1].
std::size_t nesting_depth(const Value& value, std::size_t limit) {
    // One entry per open container on the path: the container and the next child to visit.
    struct Level {
        const Value* container;
        std::size_t next;
    };
    const auto is_container = [](const Value& candidate) { return candidate.is_array() || candidate.is_object(); };
    if (limit == 0 || !is_container(value)) {
        return 0;
    }
    std::vector<Level> path{{&value, 0}};
    std::size_t deepest = 1;
    while (!path.empty() && deepest < limit) {
        Level& level = path.back();
        const Value* child = nullptr;
        if (const auto* array = level.container->if_array()) {
            if (level.next < array->size()) child = &(*array)[level.next];
        } else if (const auto* object = level.container->if_object()) {
            if (level.next < object->members.size()) child = &object->members[level.next].value;
        }
        if (child == nullptr) {
            path.pop_back();
            continue;
        }
        // Must come before the push, which can move the path's storage and leave level dangling.
        ++level.next;
        if (is_container(*child)) {
            path.push_back(Level{child, 0});
            deepest = std::max(deepest, path.size());
        }
    }
    return deepest;
}

bool operator==(const Value& left, const Value& right) {
    // Integer and Unsigned are two storages of one kind: the same number compares equal.
    if (left.is_integer() && right.is_integer() && left.type() != right.type()) {
        const auto a = left.to_int64();
        const auto b = right.to_int64();
        // An unsigned value above the signed range has no to_int64 and so equals no signed one.
        return a.has_value() && b.has_value() && *a == *b;
    }
    return left.storage_ == right.storage_;
}

// Recurses once per level of nesting, so the depth of the value decides how much machine stack is
// used. Array elements keep their order.
Value with_sorted_keys(const Value& value) {
    if (const auto* array = value.if_array()) {
        Array copy;
        copy.reserve(array->size());
        for (const auto& element : *array) copy.push_back(with_sorted_keys(element));
        return copy;
    }
    if (const auto* object = value.if_object()) {
        std::vector<const Member*> members;
        members.reserve(object->members.size());
        for (const auto& member : object->members) members.push_back(&member);
        // Sorts pointers, so no member is copied yet. The sort must be stable: members with equal
        // keys stay in their original order, which the loop below relies on.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member* left, const Member* right) { return left->key < right->key; });
        Object copy;
        for (std::size_t index = 0; index < members.size(); ++index) {
            // Of a run of equal keys only the last is kept, so {"b":1,"a":2,"a":3} becomes
            // {"a":3,"b":1}.
            if (index + 1 < members.size() && members[index + 1]->key == members[index]->key) continue;
            copy.add(members[index]->key, with_sorted_keys(members[index]->value));
        }
        return copy;
    }
    return value;
}

}  // namespace quorvane::json
