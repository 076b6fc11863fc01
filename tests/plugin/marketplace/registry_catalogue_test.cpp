/*
 * Checks the two steps that turn registry JSON into typed records. read_registry_catalogue reads
 * the whole body and either returns the packages or fails with one exact message and position. It
 * keeps manifests and package metadata as raw JSON, and read_registry_metadata later turns those
 * into fields for a single package. The second step reports no error: a record it cannot read
 * comes back with its fields empty. The first step is therefore strict about the document, while a
 * bad manifest costs just that manifest.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kit/json/reader.hpp"
#include "plugin/marketplace/registry_catalogue.hpp"

namespace quorvane::plugin {
namespace {

using application::RegistryArtifact;
using application::RegistryPackage;
using application::RegistryVersion;

// Repeated keys are kept, as the catalogue reader keeps them.
json::Value parsed(std::string_view text) {
    // Keeping repeated keys lets a fixture such as {"title":"T","title":"U"} reach the metadata
    // reader, which has to turn it down itself.
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep});
    // A typing mistake in a fixture stops the test with its text, instead of dereferencing a
    // failed result.
    if (!value) throw std::runtime_error("fixture is not JSON: " + std::string(text));
    return std::move(*value);
}

TEST(RegistryCatalogue, ReadsEveryMemberInObjectOrArrayForm) {
    // Mixes both spellings of a record: objects with members in free order and unknown ones such
    // as "extra", and arrays where position decides. A package array holds name, recommended
    // version, download count, manifest, package metadata and versions, so "bare" needs null for
    // the positions it leaves out. The two long integers are the largest and smallest 64-bit
    // signed values.
    const std::string body = R"(  {"extra": {"deep": [1, 2]}, "packages": [
        {"versions": [
            {"status": "published", "version": "1.0.0",
             "artifact": {"objectKey": "k/1", "checksum": "AB", "size": 42, "sourceCommit": "c1",
                          "publishedAt": "2026-01-01", "more": null}},
            ["0.9.0", "yanked", "broken", {"title": "Old"}, null, null]
         ],
         "name": "my.plugin", "recommendedVersion": "1.0.0", "downloadCount": -7,
         "manifest": {"title": "Mine", "apiVersion": 1}, "packageMetadata": ["me"]},
        ["bare", null, 9223372036854775807, null, null,
         [{"version": "2.0.0", "status": "x", "reason": null, "artifact": null,
           "manifest": null},
          {"version": "2.0.1", "status": "x",
           "artifact": ["k/2", "cd", -9223372036854775808, "c2", "t"]}]]
    ]} )";
    const auto catalogue = read_registry_catalogue(body);
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    ASSERT_EQ(catalogue->packages.size(), 2u);

    const RegistryPackage& first = catalogue->packages[0];
    EXPECT_EQ(first.name, "my.plugin");
    EXPECT_EQ(first.recommended_version, "1.0.0");
    // A negative count is taken as it stands; the reader checks the type and range of the integer,
    // not whether it makes sense as a count.
    EXPECT_EQ(first.download_count, -7);
    EXPECT_EQ(first.manifest, parsed(R"({"title": "Mine", "apiVersion": 1})"));
    EXPECT_EQ(first.package_metadata, parsed(R"(["me"])"));
    ASSERT_EQ(first.versions.size(), 2u);
    // Members absent from the object become nullopt, and the artifact's unknown "more" is dropped.
    // The checksum keeps its upper case.
    EXPECT_EQ(first.versions[0],
              (RegistryVersion{"1.0.0", "published", std::nullopt, std::nullopt, std::nullopt,
                               RegistryArtifact{"k/1", "AB", 42, "c1", "2026-01-01"}}));
    EXPECT_EQ(first.versions[1], (RegistryVersion{"0.9.0", "yanked", "broken", parsed(R"({"title":"Old"})"),
                                                  std::nullopt, std::nullopt}));

    const RegistryPackage& second = catalogue->packages[1];
    EXPECT_EQ(second.name, "bare");
    EXPECT_FALSE(second.recommended_version);
    EXPECT_EQ(second.download_count, 9223372036854775807);
    // A JSON null and a missing member both end up as no value, so later code cannot tell them
    // apart.
    EXPECT_FALSE(second.manifest);
    ASSERT_EQ(second.versions.size(), 2u);
    EXPECT_FALSE(second.versions[0].artifact);
    EXPECT_FALSE(second.versions[0].reason);
    EXPECT_EQ(second.versions[1].artifact,
              (RegistryArtifact{"k/2", "cd", std::numeric_limits<std::int64_t>::min(), "c2", "t"}));

    // An empty list is a valid catalogue, unlike a missing or null "packages", which the next test
    // expects to fail.
    const auto empty = read_registry_catalogue(R"({"packages": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->packages.empty());
}

TEST(RegistryCatalogue, RejectsTheWholeDocumentOnAnyFault) {
    const std::string version = R"({"version":"1.0.0","status":"published"})";
    // Builds a document with one valid package and appends the given text after its versions, so
    // members must begin with a comma. With ,"name":"q" the second name key ends at column 103,
    // where the duplicate is reported.
    auto package = [&](std::string members) {
        return R"({"packages":[{"name":"p","downloadCount":1,"versions":[)" + version + "]" + members + "}]}";
    };
    struct Case {
        std::string body;
        std::string error;
    };
    // Columns count from 1 and give the last byte read when the fault was found. In
    // {"packages":[],"packages":[]} the repeated key closes at column 25; a missing field is
    // reported at the closing brace of its object. Numbers must be written as integers: 5.0 is
    // refused although it is whole, and 1e3 is reported as 1000.0. The last body uses an ordinary
    // string literal because a raw one would not turn \xff into a byte.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"packages":[]} {})", "trailing characters at line 1 column 17"},
        {R"({"packages":[],"packages":[]})", "duplicate field `packages` at line 1 column 25"},
        {R"({})", "missing field `packages` at line 1 column 2"},
        {R"([])", "invalid length 0, expected struct RegistryCatalogue with 1 elements at line 1 column 2"},
        {R"("packages")", "invalid type: string \"packages\", expected struct RegistryCatalogue at line 1 column 10"},
        {R"({"packages":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"packages":[{"name":"p","versions":[]}]})", "missing field `downloadCount` at line 1 column 39"},
        {R"({"packages":[{"name":"p","downloadCount":1}]})", "missing field `versions` at line 1 column 43"},
        {package(R"(,"name":"q")"), "duplicate field `name` at line 1 column 103"},
        {R"({"packages":[{"name":"p","downloadCount":5.0,"versions":[]}]})",
         "invalid type: floating point `5.0`, expected i64 at line 1 column 44"},
        {R"({"packages":[{"name":"p","downloadCount":9223372036854775808,"versions":[]}]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
        {R"({"packages":[{"name":"p","downloadCount":1e3,"versions":[]}]})",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 44"},
        {R"({"packages":[{"name":"p","downloadCount":"1","versions":[]}]})",
         "invalid type: string \"1\", expected i64 at line 1 column 44"},
        {R"({"packages":[{"name":null,"downloadCount":1,"versions":[]}]})",
         "invalid type: null, expected a string at line 1 column 25"},
        {R"({"packages":[{"name":"p","recommendedVersion":1,"downloadCount":1,"versions":[]}]})",
         "invalid type: integer `1`, expected a string at line 1 column 47"},
        {R"({"packages":[["p",null,1,null,null]]})",
         "invalid length 5, expected struct RegistryPackage with 6 elements at line 1 column 35"},
        {R"({"packages":[{"name":"p","downloadCount":1,"versions":[{"version":"1"}]}]})",
         "missing field `status` at line 1 column 70"},
        {R"({"packages":[{"name":"p","downloadCount":1,"versions":[{"version":"1","status":"s","artifact":{"objectKey":"k","checksum":"c","size":1,"sourceCommit":"s"}}]}]})",
         "missing field `publishedAt` at line 1 column 154"},
        {R"({"packages":[{"name":"p","downloadCount":1,"versions":[{"version":"1","status":"s","artifact":"k"}]}]})",
         "invalid type: string \"k\", expected struct RegistryArtifact at line 1 column 97"},
        {R"({"packages":[{"name":"p","downloadCount":1,"versions":[{"version":"1","status":"s","artifact":{"objectKey":"k","checksum":"c","size":1.5,"sourceCommit":"s","publishedAt":"t"}}]}]})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 136"},
        {"{\"packages\":[{\"name\":\"\xff\"}]}", "invalid unicode code point at line 1 column 23"},
    };
    for (const Case& entry : cases) {
        const auto catalogue = read_registry_catalogue(entry.body);
        ASSERT_FALSE(catalogue) << entry.body;
        // The full text is compared, so a change in wording or in the point where reading stops
        // breaks these cases.
        EXPECT_EQ(catalogue.error().text(), entry.error) << entry.body;
    }
}

// Covers both records of a package side by side. They are read independently: a numeric title
// empties the manifest while the author next to it is still returned.
TEST(RegistryMetadata, ReadsEachRecordWholeOrNotAtAll) {
    struct Case {
        std::string manifest;  // empty: absent
        std::string metadata;
        ManifestFields manifest_fields;
        PackageMetadataFields metadata_fields;
    };
    // One bad member empties its whole record: with apiVersion -1 the valid title "T" is lost as
    // well. The version must fit 32 unsigned bits, so 4294967295 is kept and 4294967296 is not. A
    // null member merely leaves its own field empty. Arrays may stop early, as ["T","D"] does, but
    // one element too many empties the record.
    const Case cases[] = {
        {"", "", {}, {}},
        {R"({"title":"T","description":"D","apiVersion":1,"other":[1]})",
         R"({"author":"A","license":"L","homepage":"H","repository":"R","minAppVersion":"1.0.0"})",
         {"T", "D", 1u},
         {"A", "L", "H", "R", "1.0.0"}},
        {R"({"title":5,"description":"D"})", R"({"author":"A"})", {}, {"A", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"title":"T","apiVersion":-1})", "", {}, {}},
        {R"({"title":"T","apiVersion":4294967296})", "", {}, {}},
        {R"({"title":"T","apiVersion":4294967295})", "", {"T", std::nullopt, 4294967295u}, {}},
        {R"({"title":"T","apiVersion":1.0})", "", {}, {}},
        {R"({"title":"T","apiVersion":null})", "", {"T", std::nullopt, std::nullopt}, {}},
        {R"({"title":"T","title":"U"})", "", {}, {}},
        {R"(["T","D"])", R"(["A",null,"H"])", {"T", "D", std::nullopt}, {"A", std::nullopt, "H", std::nullopt, std::nullopt}},
        {R"(["T","D",2,"x"])", R"(["A","L","H","R","M","x"])", {}, {}},
        {R"([])", R"({})", {}, {}},
        {R"("T")", R"(7)", {}, {}},
        {R"(null)", R"(true)", {}, {}},
        {"", R"({"minAppVersion":2})", {}, {}},
    };
    for (const Case& entry : cases) {
        RegistryPackage package;
        package.name = "p";
        // A manifest written as null is left unset, matching the catalogue reader, which turns
        // null into no value.
        if (!entry.manifest.empty() && entry.manifest != "null") package.manifest = parsed(entry.manifest);
        if (!entry.metadata.empty()) package.package_metadata = parsed(entry.metadata);
        // There is no result to test for failure here; an unreadable record and an absent one both
        // compare equal to empty fields.
        const RegistryMetadata metadata = read_registry_metadata(package);
        EXPECT_EQ(metadata.manifest, entry.manifest_fields) << entry.manifest;
        EXPECT_EQ(metadata.metadata, entry.metadata_fields) << entry.metadata;
    }
}

TEST(RegistryMetadata, AMalformedManifestLeavesTheRestOfTheCatalogueRead) {
    // The numeric title is valid JSON, so the catalogue accepts it unread; the mismatch matters
    // only once the fields are extracted below.
    const auto catalogue = read_registry_catalogue(
        R"({"packages":[{"name":"p","downloadCount":1,"manifest":{"title":3},"versions":[{"version":"1.0.0","status":"Yanked"}]}]})");
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    EXPECT_EQ(read_registry_metadata(catalogue->packages[0]).manifest, ManifestFields{});
    // The status is passed on exactly as written, capital letter included, so code that compares
    // it must deal with case itself.
    EXPECT_EQ(catalogue->packages[0].versions[0].status, "Yanked");
}

}  // namespace
}  // namespace quorvane::plugin
