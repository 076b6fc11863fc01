/*
 * Checks how registry packages become what the marketplace shows: a compatibility verdict, an
 * install state, an update flag and a yanked notice. Small builders fill in the few fields a case
 * needs, and the tests pass the result to assess_compatibility, build_package_view,
 * build_package_update and their list forms. Many results are compared as whole JSON strings, so
 * member order, explicit nulls and the spelling of each kind are part of what is checked. The
 * tests share no state, and the data is built in memory.
 */
#include <gtest/gtest.h>

#include "kit/json/reader.hpp"
#include "plugin/marketplace/views.hpp"

namespace quorvane::plugin {
namespace {

using application::CatalogEntry;
using application::DevelopmentLinkStatus;
using application::LinkState;
using application::PluginOrigin;
using application::RegistryCatalogue;
using application::RegistryPackage;
using application::RegistryVersion;

// append_json adds to the string it is given, so each call starts from an empty one; otherwise a
// verdict would be compared together with the text before it.
std::string json_of(const Compatibility& compatibility) {
    std::string out;
    append_json(out, compatibility);
    return out;
}

// Fields not set here keep their defaults, and the tests rely on them: without a manifest or
// metadata a package is compatible, has no yanked versions and a download count of 0.
RegistryPackage package_named(std::string name, std::optional<std::string> recommended = std::nullopt) {
    RegistryPackage package;
    package.name = std::move(name);
    package.recommended_version = std::move(recommended);
    return package;
}

// The status stays free text, so a test can give a spelling that must not count, such as "Yanked"
// with a capital letter.
RegistryVersion version_entry(std::string version, std::string status, std::optional<std::string> reason = {}) {
    RegistryVersion entry;
    entry.version = std::move(version);
    entry.status = std::move(status);
    entry.reason = std::move(reason);
    return entry;
}

// The API version is judged before the minimum application version. In the first row both fail, 2
// against the supported 1 and 1.0.0 against 9.0.0, and only the API version is reported. A value
// that is absent excludes nothing.
TEST(MarketplaceViews, CompatibilityTakesTheFirstMatchAndNeverExcludesOnUnparsableVersions) {
    struct Case {
        std::optional<std::uint32_t> api_version;
        std::optional<std::string> min_app_version;
        std::string application_version;
        std::string json;
    };
    // API versions 0 and 4294967295 are the ends of the unsigned range, and neither passes for a
    // missing value. A minimum equal to the application's version is met, while 2.0.0-beta comes
    // before 2.0.0 and so is too old. When either version does not parse ("soon", "dev build"),
    // the comparison is dropped and the package stays compatible.
    const Case cases[] = {
        {2u, "9.0.0", "1.0.0", R"({"kind":"unsupportedApiVersion","apiVersion":2})"},
        {0u, std::nullopt, "1.0.0", R"({"kind":"unsupportedApiVersion","apiVersion":0})"},
        {4294967295u, std::nullopt, "1.0.0", R"({"kind":"unsupportedApiVersion","apiVersion":4294967295})"},
        {1u, std::nullopt, "1.0.0", R"({"kind":"compatible"})"},
        {std::nullopt, "2.0.0", "1.5.0", R"({"kind":"requiresNewerQuorvane","minAppVersion":"2.0.0"})"},
        {1u, "2.0.0", "2.0.0", R"({"kind":"compatible"})"},
        {std::nullopt, "2.0.0", "2.0.0-beta", R"({"kind":"requiresNewerQuorvane","minAppVersion":"2.0.0"})"},
        {std::nullopt, "2.0.0", "2.0.1", R"({"kind":"compatible"})"},
        {std::nullopt, "soon", "1.0.0", R"({"kind":"compatible"})"},
        {std::nullopt, "2.0.0", "dev build", R"({"kind":"compatible"})"},
        {std::nullopt, std::nullopt, "1.0.0", R"({"kind":"compatible"})"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(json_of(assess_compatibility(entry.api_version, entry.min_app_version, entry.application_version)),
                  entry.json)
            << entry.application_version;
    }
}

TEST(MarketplaceViews, APackageViewHasEveryMemberInOrder) {
    RegistryPackage package = package_named("my.plugin", "1.2.0");
    package.download_count = 42;
    package.manifest = *json::parse(R"({"title":"My \"Plugin\"","description":"Does things","apiVersion":1})");
    package.package_metadata = *json::parse(R"({"author":"Ann","license":"MIT","minAppVersion":"0.1.0"})");
    // Installed 1.0.0 is behind the recommended 1.2.0, hence updateAvailable, and application
    // 0.5.0 meets the minimum 0.1.0. The quotes in the title must come out escaped, and the
    // missing homepage and repository as null instead of being left out.
    EXPECT_EQ(to_json(build_package_view(package, "1.0.0", true, "0.5.0")),
              R"({"name":"my.plugin","title":"My \"Plugin\"","description":"Does things","author":"Ann",)"
              R"("license":"MIT","homepage":null,"repository":null,"recommendedVersion":"1.2.0","downloadCount":42,)"
              R"("compatibility":{"kind":"compatible"},"install":{"kind":"updateAvailable","installedVersion":"1.0.0"},)"
              R"("developmentLinkOverlay":true})");

    // No manifest: the name is the title, the description empty; the metadata still decides.
    RegistryPackage bare = package_named("bare");
    // Metadata may also be an array read by position: the first element is the author and the
    // fifth the minimum application version. Application 2.0.0 is below 3.0.0, so the package
    // needs a newer one.
    bare.package_metadata = *json::parse(R"(["A",null,null,null,"3.0.0"])");
    // Without an installed version the install object holds its kind alone, with no
    // installedVersion member.
    EXPECT_EQ(to_json(build_package_view(bare, std::nullopt, false, "2.0.0")),
              R"({"name":"bare","title":"bare","description":"","author":"A","license":null,"homepage":null,)"
              R"("repository":null,"recommendedVersion":null,"downloadCount":0,)"
              R"("compatibility":{"kind":"requiresNewerQuorvane","minAppVersion":"3.0.0"},)"
              R"("install":{"kind":"notInstalled"},"developmentLinkOverlay":false})");
}

// The view's install state and the update's flag come from two functions and must agree for the
// same pair of versions.
TEST(MarketplaceViews, InstallStateAndUpdateFlagCompareWithTheRecommendedVersion) {
    struct Case {
        std::optional<std::string> recommended;
        std::string installed;
        std::string install_kind;
        bool update_available;
    };
    // A release is newer than its own release candidate, so installed 1.0.0 is up to date against
    // 1.0.0-rc.1, and the reverse is an update. An installed version that does not parse counts as
    // outdated, which lets the user replace it. Without a recommendation there is nothing to
    // update to, so even 0.0.1 is up to date.
    const Case cases[] = {
        {"1.0.0-rc.1", "1.0.0", "upToDate", false},
        {"1.0.0", "1.0.0", "upToDate", false},
        {"1.0.0", "0.9.9", "updateAvailable", true},
        {"1.0.0", "1.0.0-rc.1", "updateAvailable", true},
        {"1.0.0", "not a version", "updateAvailable", true},
        {"1.0.0", "2.0.0", "upToDate", false},
        {std::nullopt, "0.0.1", "upToDate", false},
    };
    for (const Case& entry : cases) {
        const RegistryPackage package = package_named("p", entry.recommended);
        // Any install_kind other than "upToDate" is taken as UpdateAvailable here, so a misspelt
        // row would expect an update.
        EXPECT_EQ(build_package_view(package, entry.installed, false, "1.0.0").install,
                  (InstallState{entry.install_kind == "upToDate" ? InstallState::Kind::UpToDate
                                                                 : InstallState::Kind::UpdateAvailable,
                                entry.installed}))
            << entry.installed;
        EXPECT_EQ(build_package_update(package, entry.installed, "1.0.0").update_available, entry.update_available)
            << entry.installed;
    }
}

TEST(MarketplaceViews, DownloadCountsOutsideThirtyTwoBitsSaturate) {
    // A count that does not fit becomes the maximum on either side: -3000000000 is shown as
    // 2147483647, not as the minimum. Negative counts that fit, down to -2147483648, pass
    // unchanged. That last value is written as a subtraction because the literal 2147483648 does
    // not fit an int.
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {3000000000, 2147483647}, {-3000000000, 2147483647}, {-5, -5},
        {2147483647, 2147483647}, {-2147483648, -2147483647 - 1}, {2147483648, 2147483647},
    };
    for (const auto& [count, shown] : cases) {
        RegistryPackage package = package_named("p");
        package.download_count = count;
        EXPECT_EQ(build_package_view(package, std::nullopt, false, "1.0.0").download_count, shown) << count;
    }
}

// Version 1.1.0 is listed twice, published and then yanked. The first entry decides, so it is not
// yanked.
TEST(MarketplaceViews, AnUpdateIsYankedOnlyByTheFirstEntryOfTheInstalledVersion) {
    RegistryPackage package = package_named("my.plugin", "2.0.0");
    package.versions = {version_entry("1.0.0", "yanked", "security hole"), version_entry("1.1.0", "published"),
                        version_entry("1.1.0", "yanked"), version_entry("1.2.0", "Yanked"),
                        version_entry("1.3.0", "yanked")};
    package.manifest = *json::parse(R"({"apiVersion":2})");
    // An unsupported API version does not hide the update: the flag stays true and the verdict
    // stands beside it. The yanked object repeats the recommended version as the one to move to.
    EXPECT_EQ(to_json(build_package_update(package, "1.0.0", "1.0.0")),
              R"({"packageId":"my.plugin","installedVersion":"1.0.0","recommendedVersion":"2.0.0","updateAvailable":true,)"
              R"("compatibility":{"kind":"unsupportedApiVersion","apiVersion":2},)"
              R"("yanked":{"reason":"security hole","recommendedVersion":"2.0.0"}})");
    EXPECT_FALSE(build_package_update(package, "1.1.0", "1.0.0").yanked);
    // The status is compared with case, so "Yanked" does not count.
    EXPECT_FALSE(build_package_update(package, "1.2.0", "1.0.0").yanked);
    // An installed version that the registry does not list is not yanked.
    EXPECT_FALSE(build_package_update(package, "9.9.9", "1.0.0").yanked);
    // A yanked entry without a reason still gives a notice, with the reason left empty.
    EXPECT_EQ(build_package_update(package, "1.3.0", "1.0.0").yanked, (YankedInfo{std::nullopt, "2.0.0"}));

    const RegistryPackage unrecommended = package_named("p");
    EXPECT_EQ(to_json(build_package_update(unrecommended, "1.0.0", "1.0.0")),
              R"({"packageId":"p","installedVersion":"1.0.0","recommendedVersion":null,"updateAvailable":false,)"
              R"("compatibility":{"kind":"compatible"},"yanked":null})");
}

TEST(MarketplaceViews, BrowsingAndUpdateChecksPairRegistryPackagesWithCatalogEntries) {
    RegistryCatalogue catalogue;
    // The name installed.one appears twice, with 2.0.0 and 3.0.0, to show which of the two each
    // list uses.
    catalogue.packages = {package_named("linked.one", "1.0.0"), package_named("installed.one", "2.0.0"),
                          package_named("builtin.one", "9.0.0"), package_named("remote.only", "1.0.0"),
                          package_named("installed.one", "3.0.0")};
    auto entry = [](std::string name, std::string version, PluginOrigin origin) {
        CatalogEntry catalog_entry;
        catalog_entry.name = std::move(name);
        catalog_entry.version = std::move(version);
        catalog_entry.origin = origin;
        return catalog_entry;
    };
    // Two entries share the name installed.one as well, and unlisted has no registry package. The
    // origins differ because the update check looks at Installed entries alone.
    const std::vector<CatalogEntry> entries = {entry("builtin.one", "1.0.0", PluginOrigin::BuiltIn),
                                               entry("installed.one", "1.0.0", PluginOrigin::Installed),
                                               entry("installed.one", "5.0.0", PluginOrigin::Installed),
                                               entry("linked.one", "0.1.0", PluginOrigin::Linked),
                                               entry("unlisted", "1.0.0", PluginOrigin::Installed)};
    // Only an active link sets the overlay flag. The broken one on remote.only must leave that
    // package looking not installed and without an overlay.
    DevelopmentLinkStatus active;
    active.link.package_id = "linked.one";
    active.state = LinkState::Active;
    DevelopmentLinkStatus broken;
    broken.link.package_id = "remote.only";
    broken.state = LinkState::Broken;

    // There is one view for each registry package, in registry order and with duplicates kept.
    // Both views of installed.one take the first catalog entry, 1.0.0, and never the later 5.0.0.
    // Linked and built-in entries count as installed here.
    const auto views = build_package_views(catalogue, entries, {active, broken}, "1.0.0");
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0].install, (InstallState{InstallState::Kind::UpdateAvailable, "0.1.0"}));
    EXPECT_TRUE(views[0].development_link_overlay);
    EXPECT_EQ(views[1].install, (InstallState{InstallState::Kind::UpdateAvailable, "1.0.0"}));
    EXPECT_EQ(views[2].install, (InstallState{InstallState::Kind::UpdateAvailable, "1.0.0"}));
    EXPECT_EQ(views[3].install, (InstallState{}));
    EXPECT_FALSE(views[3].development_link_overlay);
    EXPECT_EQ(views[4].install, (InstallState{InstallState::Kind::UpdateAvailable, "1.0.0"}));

    // Updates go the other way, one for each Installed entry that the registry lists, so built-in,
    // linked and unlisted plugins drop out and two remain. Both use the first registry package,
    // 2.0.0: entry 1.0.0 can update to it, while 5.0.0 is already past it.
    const auto updates = build_package_updates(catalogue, entries, "1.0.0");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].installed_version, "1.0.0");
    EXPECT_EQ(updates[0].recommended_version, "2.0.0");
    EXPECT_EQ(updates[1].installed_version, "5.0.0");
    EXPECT_FALSE(updates[1].update_available);
    EXPECT_EQ(to_json(std::vector<PackageUpdate>{}), "[]");
    EXPECT_EQ(to_json(build_package_views(RegistryCatalogue{}, entries, {}, "1.0.0")), "[]");
}

}  // namespace
}  // namespace quorvane::plugin
