/*
 * Turns a registry response body into typed packages, versions and artifacts, and separately pulls
 * small field sets out of a package's free-form values. On the strict path a reader returns a
 * ReadError that passes up unchanged through the enclosing records, so one bad value fails the
 * whole read. The free-form values are kept as JSON on that path and interpreted only when
 * read_registry_metadata is called, where a bad shape yields empty fields instead of an error.
 * Both paths pair a table of member names with a callback that picks the target by table index.
 */
#include "plugin/marketplace/registry_catalogue.hpp"

// The body is read whole into the strict tree with repeated keys kept, then every record is read
// from the tree in member order, so a repeated member fails at its second key and a missing one at
// its record's end.

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "kit/json/decode.hpp"

namespace quorvane::plugin {
namespace {

using application::RegistryArtifact;
using application::RegistryCatalogue;
using application::RegistryPackage;
using application::RegistryVersion;
using json::ReadError;
using json::Value;

template <typename T>
using Read = Result<T, ReadError>;

ReadError at(std::string message, json::Position position) { return ReadError{std::move(message), position}; }

// The required flag matters only for the object form: the array form needs a value in each
// position, optional members included.
struct Field {
    std::string_view name;
    bool required;
};

// Reads a record given as an object (members by name, in text order) or as an array of exactly
// its members in declaration order. `read_field(index, value)` reads one member.
template <std::size_t N, typename ReadField>
Read<void> read_record(const Value& value, std::string_view record, const std::array<Field, N>& fields,
                       ReadField&& read_field) {
    const std::string expected = "struct " + std::string(record) + " with " + std::to_string(N) + " elements";
    if (const json::Array* array = value.if_array()) {
        if (array->size() != N) return fail(at(json::invalid_length(array->size(), expected), value.end));
        for (std::size_t index = 0; index < N; ++index) {
            if (auto read = read_field(index, (*array)[index]); !read) return read;
        }
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(at(json::invalid_type(value, "struct " + std::string(record)), value.end));
    std::array<bool, N> seen{};
    for (const json::Member& member : object->members) {
        // A key that matches no name falls out of this loop unread, so unknown members are
        // ignored.
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != fields[index].name) continue;
            // Tested before the value is read, so a second occurrence is reported as a repeat even
            // if its value is also wrong, and it never overwrites the first.
            if (seen[index]) return fail(at(json::duplicate_field(fields[index].name), member.key_end));
            seen[index] = true;
            if (auto read = read_field(index, member.value); !read) return read;
            break;
        }
    }
    // Reports the first missing required member in table order. A missing optional one leaves its
    // target as the caller created it.
    for (std::size_t index = 0; index < N; ++index) {
        if (fields[index].required && !seen[index]) {
            return fail(at(json::missing_field(fields[index].name), value.end));
        }
    }
    return {};
}

Read<void> read_text(const Value& value, std::string& target) {
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(at(json::invalid_type(value, "a string"), value.end));
    target = *text;
    return {};
}

Read<void> read_optional_text(const Value& value, std::optional<std::string>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    std::string text;
    if (auto read = read_text(value, text); !read) return read;
    target = std::move(text);
    return {};
}

// Separates two faults: a string such as "5" is a wrong type, while an integer that to_int64
// cannot convert gives invalid_value.
Read<void> read_i64(const Value& value, std::int64_t& target) {
    if (!value.is_integer()) return fail(at(json::invalid_type(value, "i64"), value.end));
    const auto number = value.to_int64();
    if (!number) return fail(at(json::invalid_value(value, "i64"), value.end));
    target = *number;
    return {};
}

// Keeps the value as parsed, without looking at its shape, so an odd manifest does not fail the
// catalogue; read_manifest_fields and read_metadata_fields judge it later. Null becomes an empty
// optional, the same as a member left out.
Read<void> read_any(const Value& value, std::optional<Value>& target) {
    if (value.is_null()) {
        target.reset();
    } else {
        target = value;
    }
    return {};
}

// Elements collect in a local vector that replaces target only once the last one has been read, so
// a failure partway leaves target as it was. An empty array is accepted and gives an empty vector.
template <typename T, typename ReadElement>
Read<void> read_list(const Value& value, std::vector<T>& target, ReadElement&& read_element) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return fail(at(json::invalid_type(value, "a sequence"), value.end));
    std::vector<T> elements;
    elements.reserve(array->size());
    for (const Value& element : *array) {
        // A fresh record for each element; a reused one could carry an optional member over from
        // the element before.
        T record;
        if (auto read = read_element(element, record); !read) return read;
        elements.push_back(std::move(record));
    }
    target = std::move(elements);
    return {};
}

// The position of a name in fields is the index the switch sees, so the table, the cases and the
// accepted array order have to change together. In the array ["k", "c", 7, "s", "p"], index 2
// reaches read_i64 and sets size to 7.
Read<void> read_artifact(const Value& value, RegistryArtifact& artifact) {
    static constexpr std::array<Field, 5> fields{{{"objectKey", true},
                                                  {"checksum", true},
                                                  {"size", true},
                                                  {"sourceCommit", true},
                                                  {"publishedAt", true}}};
    return read_record(value, "RegistryArtifact", fields, [&](std::size_t index, const Value& field) -> Read<void> {
        switch (index) {
            case 0: return read_text(field, artifact.object_key);
            case 1: return read_text(field, artifact.checksum);
            case 2: return read_i64(field, artifact.size);
            case 3: return read_text(field, artifact.source_commit);
            default: return read_text(field, artifact.published_at);
        }
    });
}

// Null means no artifact; anything else must be a complete one, since a partial artifact is an
// error here and fails the version that holds it.
Read<void> read_optional_artifact(const Value& value, std::optional<RegistryArtifact>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    RegistryArtifact artifact;
    if (auto read = read_artifact(value, artifact); !read) return read;
    target = std::move(artifact);
    return {};
}

// Only version and status must appear in the object form. The status is taken as plain text, so an
// unknown value is not refused here.
Read<void> read_version(const Value& value, RegistryVersion& version) {
    static constexpr std::array<Field, 6> fields{{{"version", true},
                                                  {"status", true},
                                                  {"reason", false},
                                                  {"manifest", false},
                                                  {"packageMetadata", false},
                                                  {"artifact", false}}};
    return read_record(value, "RegistryVersion", fields, [&](std::size_t index, const Value& field) -> Read<void> {
        switch (index) {
            case 0: return read_text(field, version.version);
            case 1: return read_text(field, version.status);
            case 2: return read_optional_text(field, version.reason);
            case 3: return read_any(field, version.manifest);
            case 4: return read_any(field, version.package_metadata);
            default: return read_optional_artifact(field, version.artifact);
        }
    });
}

Read<void> read_package(const Value& value, RegistryPackage& package) {
    static constexpr std::array<Field, 6> fields{{{"name", true},
                                                  {"recommendedVersion", false},
                                                  {"downloadCount", true},
                                                  {"manifest", false},
                                                  {"packageMetadata", false},
                                                  {"versions", true}}};
    return read_record(value, "RegistryPackage", fields, [&](std::size_t index, const Value& field) -> Read<void> {
        switch (index) {
            case 0: return read_text(field, package.name);
            case 1: return read_optional_text(field, package.recommended_version);
            case 2: return read_i64(field, package.download_count);
            case 3: return read_any(field, package.manifest);
            case 4: return read_any(field, package.package_metadata);
            default: return read_list(field, package.versions, read_version);
        }
    });
}

// The small records: an object, or an array of at most all their members. Every member is
// optional and takes null.
template <std::size_t N, typename ReadField>
bool read_loose_record(const Value& value, const std::array<std::string_view, N>& names, ReadField&& read_field) {
    if (const json::Array* array = value.if_array()) {
        // A short array is fine: ["Demo"] fills the first field and leaves the rest absent, while
        // an empty one fills none.
        if (array->size() > N) return false;
        for (std::size_t index = 0; index < array->size(); ++index) {
            if (!read_field(index, (*array)[index])) return false;
        }
        return true;
    }
    const json::Object* object = value.if_object();
    if (object == nullptr) return false;
    std::array<bool, N> seen{};
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != names[index]) continue;
            if (seen[index]) return false;
            seen[index] = true;
            if (!read_field(index, member.value)) return false;
            break;
        }
    }
    return true;
}

// Null counts as success and leaves target alone, which is still empty because the callers start
// from a fresh record.
bool loose_text(const Value& value, std::optional<std::string>& target) {
    if (value.is_null()) return true;
    const std::string* text = value.if_string();
    if (text == nullptr) return false;
    target = *text;
    return true;
}

// The conversion goes through 64 bits so that the range can be tested before narrowing: 4294967295
// is accepted, while 4294967296 is refused instead of wrapping to 0.
bool loose_u32(const Value& value, std::optional<std::uint32_t>& target) {
    if (value.is_null()) return true;
    const auto number = value.is_integer() ? value.to_uint64() : std::nullopt;
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return false;
    target = static_cast<std::uint32_t>(*number);
    return true;
}

ManifestFields read_manifest_fields(const std::optional<Value>& value) {
    if (!value) return {};
    static constexpr std::array<std::string_view, 3> names{"title", "description", "apiVersion"};
    ManifestFields fields;
    const bool read = read_loose_record(*value, names, [&](std::size_t index, const Value& field) {
        switch (index) {
            case 0: return loose_text(field, fields.title);
            case 1: return loose_text(field, fields.description);
            default: return loose_u32(field, fields.api_version);
        }
    });
    // Fields set before a fault are thrown away: {"title": "Demo", "apiVersion": "2"} sets title,
    // then fails in loose_u32 because "2" is a string, and the result has no title either.
    return read ? fields : ManifestFields{};
}

PackageMetadataFields read_metadata_fields(const std::optional<Value>& value) {
    if (!value) return {};
    static constexpr std::array<std::string_view, 5> names{"author", "license", "homepage", "repository",
                                                           "minAppVersion"};
    PackageMetadataFields fields;
    const bool read = read_loose_record(*value, names, [&](std::size_t index, const Value& field) {
        switch (index) {
            case 0: return loose_text(field, fields.author);
            case 1: return loose_text(field, fields.license);
            case 2: return loose_text(field, fields.homepage);
            case 3: return loose_text(field, fields.repository);
            default: return loose_text(field, fields.min_app_version);
        }
    });
    return read ? fields : PackageMetadataFields{};
}

}  // namespace

Result<RegistryCatalogue, ReadError> read_registry_catalogue(std::string_view body) {
    auto document = json::parse(body, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::Keep});
    if (!document) return fail(std::move(document.error()));
    RegistryCatalogue catalogue;
    static constexpr std::array<Field, 1> fields{{{"packages", true}}};
    // The index is ignored because the table has one entry. The array form works here too: the
    // body [[]] is an outer array of one member, whose empty inner array gives a catalogue without
    // packages.
    auto read = read_record(*document, "RegistryCatalogue", fields, [&](std::size_t, const Value& field) {
        return read_list(field, catalogue.packages, read_package);
    });
    if (!read) return fail(std::move(read.error()));
    return catalogue;
}

// The two members are read independently, so a malformed manifest still leaves the metadata fields
// usable, and the other way round.
RegistryMetadata read_registry_metadata(const RegistryPackage& package) {
    return RegistryMetadata{read_manifest_fields(package.manifest), read_metadata_fields(package.package_metadata)};
}

}  // namespace quorvane::plugin
