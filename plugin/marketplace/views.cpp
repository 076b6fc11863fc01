/*
 * Turns registry packages, the local catalog's entries and Development Links into view and update
 * records, and those records into JSON text. The list builders pair packages with entries by name
 * through nested scans and hand each pair to a single-item builder, which reads the package's
 * metadata, compares versions and asks assess_compatibility for a verdict. On the JSON side, each
 * record type has an append_json overload that adds to a string the caller owns, so a nested
 * record is written straight into its parent's text. No state is kept between calls; the result
 * rests on the arguments alone.
 */
#include "plugin/marketplace/views.hpp"

#include <limits>

#include "domain/version.hpp"
#include "kit/json/object_writer.hpp"
#include "plugin/marketplace/registry_catalogue.hpp"

namespace quorvane::plugin {
namespace {

// True when the installed version orders below the recommended one.
bool is_behind(std::string_view installed, const std::optional<std::string>& recommended) {
    // Strictly below: an equal or newer installed version is not behind, and without a recommended
    // version there is nothing to be behind.
    return recommended && domain::compare_versions(installed, *recommended) == std::strong_ordering::less;
}

// 3000000000 becomes 2147483647, and so does -3000000000, since both ends saturate to the maximum;
// a small negative count such as -5 passes unchanged.
std::int32_t saturated_count(std::int64_t count) {
    // The range is checked while the count still has 64 bits; after the cast an oversized value
    // would already have lost its upper bits.
    if (count < std::numeric_limits<std::int32_t>::min() || count > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(count);
}

// The two limits come from different parts of the metadata: the API version from the manifest, the
// minimum application version from the registry's own block.
Compatibility package_compatibility(const RegistryMetadata& metadata, std::string_view application_version) {
    return assess_compatibility(metadata.manifest.api_version, metadata.metadata.min_app_version, application_version);
}

}  // namespace

Compatibility assess_compatibility(std::optional<std::uint32_t> api_version,
                                   const std::optional<std::string>& min_app_version,
                                   std::string_view application_version) {
    // Checked first, so a package that fails both tests reports only its API version: with 2
    // declared the result carries 2 and an empty min_app_version. A package that declares no API
    // version passes this step.
    if (api_version && *api_version != supported_plugin_api_version) {
        return Compatibility{Compatibility::Kind::UnsupportedApiVersion, {}, *api_version};
    }
    // Both texts are validated before they are compared, so a malformed minimum or application
    // version falls through to compatible. With a minimum of 2.0.0, application 1.9.0 is refused
    // and 2.0.0 itself is accepted.
    if (min_app_version && domain::is_valid_version(*min_app_version) && domain::is_valid_version(application_version) &&
        domain::compare_versions(application_version, *min_app_version) == std::strong_ordering::less) {
        return Compatibility{Compatibility::Kind::RequiresNewerQuorvane, *min_app_version, 0};
    }
    return Compatibility{};
}

// Compatibility and install state are worked out independently, so a view can offer an update and
// still say that this application cannot run the package.
PackageView build_package_view(const application::RegistryPackage& package,
                               const std::optional<std::string>& installed_version, bool development_link_overlay,
                               std::string_view application_version) {
    const RegistryMetadata metadata = read_registry_metadata(package);
    PackageView view;
    view.name = package.name;
    // Title and description get a fallback because the view holds them as plain strings; author,
    // license, homepage and repository stay optional so that their absence remains visible.
    view.title = metadata.manifest.title.value_or(package.name);
    view.description = metadata.manifest.description.value_or(std::string());
    view.author = metadata.metadata.author;
    view.license = metadata.metadata.license;
    view.homepage = metadata.metadata.homepage;
    view.repository = metadata.metadata.repository;
    view.recommended_version = package.recommended_version;
    view.download_count = saturated_count(package.download_count);
    view.compatibility = package_compatibility(metadata, application_version);
    // Without an installed version the defaults stand: NotInstalled with an empty version text.
    if (installed_version) {
        // An installed package without a recommended version counts as UpToDate, because is_behind
        // is false then.
        view.install.kind = is_behind(*installed_version, package.recommended_version)
                                ? InstallState::Kind::UpdateAvailable
                                : InstallState::Kind::UpToDate;
        view.install.installed_version = *installed_version;
    }
    view.development_link_overlay = development_link_overlay;
    return view;
}

// Expects a version that is really installed, hence no optional here. The yanked state does not
// depend on update_available: a yanked version is reported even when nothing newer is recommended.
PackageUpdate build_package_update(const application::RegistryPackage& package, std::string_view installed_version,
                                   std::string_view application_version) {
    const RegistryMetadata metadata = read_registry_metadata(package);
    PackageUpdate update;
    update.package_id = package.name;
    // Copied into a string of its own, so the record may outlive the text behind the view.
    update.installed_version = std::string(installed_version);
    update.recommended_version = package.recommended_version;
    update.update_available = is_behind(installed_version, package.recommended_version);
    update.compatibility = package_compatibility(metadata, application_version);
    // Looks for the installed version by its exact text, not by version order. If the registry
    // does not list it, yanked stays unset and is written as null.
    for (const application::RegistryVersion& version : package.versions) {
        if (version.version != installed_version) continue;
        // Only the first entry of the installed version counts.
        if (version.status == "yanked") update.yanked = YankedInfo{version.reason, package.recommended_version};
        break;
    }
    return update;
}

std::vector<PackageView> build_package_views(const application::RegistryCatalogue& catalogue,
                                             const std::vector<application::CatalogEntry>& entries,
                                             const std::vector<application::DevelopmentLinkStatus>& links,
                                             std::string_view application_version) {
    std::vector<PackageView> views;
    views.reserve(catalogue.packages.size());
    for (const application::RegistryPackage& package : catalogue.packages) {
        // Declared inside the loop so that one package's installed version cannot carry over to
        // the next.
        std::optional<std::string> installed;
        for (const application::CatalogEntry& entry : entries) {
            if (entry.name == package.name) {
                installed = entry.version;
                break;
            }
        }
        bool overlay = false;
        for (const application::DevelopmentLinkStatus& link : links) {
            // Goes through all links rather than stopping at the first of that name, so an
            // inactive link does not hide an active one that follows it.
            overlay = overlay || (link.link.package_id == package.name && link.state == application::LinkState::Active);
        }
        views.push_back(build_package_view(package, installed, overlay, application_version));
    }
    return views;
}

std::vector<PackageUpdate> build_package_updates(const application::RegistryCatalogue& catalogue,
                                                 const std::vector<application::CatalogEntry>& entries,
                                                 std::string_view application_version) {
    std::vector<PackageUpdate> updates;
    // The entries drive the outer loop, so the output follows the catalog. A plugin that is up to
    // date still gets a record, with update_available false; an entry the registry lacks adds
    // nothing.
    for (const application::CatalogEntry& entry : entries) {
        if (entry.origin != application::PluginOrigin::Installed) continue;
        for (const application::RegistryPackage& package : catalogue.packages) {
            if (package.name != entry.name) continue;
            updates.push_back(build_package_update(package, entry.version, application_version));
            break;
        }
    }
    return updates;
}

void append_json(std::string& out, const Compatibility& compatibility) {
    json::ObjectWriter object(out);
    // Only the detail that belongs to the kind is written, so the fields left at their defaults
    // never reach the reader. A new kind needs its own case here.
    switch (compatibility.kind) {
        case Compatibility::Kind::Compatible:
            object.text("kind", "compatible");
            break;
        case Compatibility::Kind::RequiresNewerQuorvane:
            object.text("kind", "requiresNewerQuorvane");
            object.text("minAppVersion", compatibility.min_app_version);
            break;
        case Compatibility::Kind::UnsupportedApiVersion:
            object.text("kind", "unsupportedApiVersion");
            object.integer("apiVersion", compatibility.api_version);
            break;
    }
}

// For notInstalled the installedVersion member is left out altogether rather than written as an
// empty text.
void append_json(std::string& out, const InstallState& install) {
    json::ObjectWriter object(out);
    switch (install.kind) {
        case InstallState::Kind::NotInstalled:
            object.text("kind", "notInstalled");
            break;
        case InstallState::Kind::UpToDate:
            object.text("kind", "upToDate");
            object.text("installedVersion", install.installed_version);
            break;
        case InstallState::Kind::UpdateAvailable:
            object.text("kind", "updateAvailable");
            object.text("installedVersion", install.installed_version);
            break;
    }
}

void append_json(std::string& out, const PackageView& view) {
    json::ObjectWriter object(out);
    object.text("name", view.name);
    object.text("title", view.title);
    object.text("description", view.description);
    object.optional_text("author", view.author);
    object.optional_text("license", view.license);
    object.optional_text("homepage", view.homepage);
    object.optional_text("repository", view.repository);
    object.optional_text("recommendedVersion", view.recommended_version);
    object.integer("downloadCount", view.download_count);
    // key() hands back the string the member's value goes into, so the nested append_json must run
    // before the next member is started.
    append_json(object.key("compatibility"), view.compatibility);
    append_json(object.key("install"), view.install);
    object.boolean("developmentLinkOverlay", view.development_link_overlay);
}

void append_json(std::string& out, const YankedInfo& yanked) {
    json::ObjectWriter object(out);
    object.optional_text("reason", yanked.reason);
    object.optional_text("recommendedVersion", yanked.recommended_version);
}

void append_json(std::string& out, const PackageUpdate& update) {
    json::ObjectWriter object(out);
    object.text("packageId", update.package_id);
    object.text("installedVersion", update.installed_version);
    object.optional_text("recommendedVersion", update.recommended_version);
    object.boolean("updateAvailable", update.update_available);
    append_json(object.key("compatibility"), update.compatibility);
    // The key is started before the branch, so either way exactly one value has to be appended:
    // the nested object or a literal null.
    std::string& yanked = object.key("yanked");
    if (update.yanked) {
        append_json(yanked, *update.yanked);
    } else {
        yanked += "null";
    }
}

std::string to_json(const PackageView& view) {
    std::string out;
    append_json(out, view);
    return out;
}

std::string to_json(const PackageUpdate& update) {
    std::string out;
    append_json(out, update);
    return out;
}

}  // namespace quorvane::plugin

namespace quorvane::plugin {
namespace {

// The append_json overload is picked by the element type. Commas go before every item but the
// first, so two items give [a,b] and an empty vector gives [].
template <typename T>
std::string array_json(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) out += ',';
        append_json(out, items[index]);
    }
    out += ']';
    return out;
}

}  // namespace

std::string to_json(const std::vector<PackageView>& views) { return array_json(views); }
std::string to_json(const std::vector<PackageUpdate>& updates) { return array_json(updates); }

}  // namespace quorvane::plugin
