/*
 * Builds the application's configuration and reads the stored updater and registry settings. The
 * two readers accept a missing or wrongly typed value and fall back to defaults, so bad stored
 * settings do not stop the start. `build_app_config` joins the updater settings it is given with
 * fixed constants.
 */
#include "desktop/config/app_config.hpp"

#include <cstdlib>

namespace quorvane::desktop {

// The two keys are judged separately: a bad `endpoint` keeps its default while a good `pubkey` is
// still taken.
UpdaterSettings read_updater_settings(const json::Value* stored) {
    UpdaterSettings settings;
    const json::Object* object = stored == nullptr ? nullptr : stored->if_object();
    if (object == nullptr) return settings;
    if (const json::Value* endpoint = object->find("endpoint")) {
        if (const std::string* text = endpoint->if_string(); text != nullptr && !text->empty()) {
            // Replaces the whole endpoint list with the one stored text.
            settings.endpoints = {*text};
        }
    }
    if (const json::Value* key = object->find("pubkey")) {
        if (const std::string* text = key->if_string(); text != nullptr && !text->empty())
            settings.public_key = *text;
    }
    return settings;
}

// Cuts trailing slashes, so `base//` becomes `base`. A text of slashes alone ends up empty and
// gives the default, as does a value that is not text.
std::string read_registry_url(const json::Value* stored) {
    const json::Object* object = stored == nullptr ? nullptr : stored->if_object();
    const json::Value* url = object == nullptr ? nullptr : object->find("url");
    const std::string* text = url == nullptr ? nullptr : url->if_string();
    if (text == nullptr) return std::string(default_registry_url);
    // Request paths start with "/": a base written with a trailing one would double it.
    std::string base = *text;
    while (base.ends_with('/')) base.pop_back();
    return base.empty() ? std::string(default_registry_url) : base;
}

AppConfig build_app_config(UpdaterSettings updater) {
    AppConfig config;
    config.product_name = std::string(product_name);
    config.version = std::string(app_version);
    config.identifier = std::string(app_identifier);
    config.windows = {WindowConfig{}};
    config.asset_scope = {"$APPDATA/files/*", "$APPDATA/files/**", "$APPDATA/icons/*", "$APPDATA/icons/**"};
    config.dev_url = "http://localhost:1420/";
    config.frontend_dist = "../../apps/desktop/dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.external_bin = {"../../binaries/node"};
    config.updater = std::move(updater);
    // The same constant fills the version text above and the parsed version below, so the two
    // agree.
    const auto version = domain::parse_version(app_version);
    // A constant that does not parse is a build fault.
    if (!version) std::abort();
    config.package.version = *version;
    return config;
}

}  // namespace quorvane::desktop
