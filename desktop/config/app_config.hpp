#pragma once

// Who the application is, its one window and how updates are found and verified. Every value is
// fixed at build time except the update feed address and its signing key, which are settings
// (the key "updater" of the settings store) with these defaults.

#include <string>
#include <string_view>
#include <vector>

#include "domain/version.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop {

inline constexpr std::string_view product_name = "Quorvane";
inline constexpr std::string_view app_version = "0.7.0";
// One word: the per-user application data folder is named after it.
inline constexpr std::string_view app_identifier = "Quorvane";

inline constexpr std::string_view default_update_endpoint =
    "https://download.quorvane.app/desktop/windows/x64/latest.json";
// The base64 of a minisign public-key file (comment line, then the key line).
inline constexpr std::string_view default_update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDdFRDNEMjQzMEM0NDEwNTkKUldSWkVFUU1ROUxUZmpQTDJvRjhN"
    "YWlD"
    "emxaU1htQTdzS3RhbjZqNHluN0pFdnV3V2FRQ1ppeDcK";
// The plugin registry's base address; the settings store's "registry" key, {"url": text}, replaces it.
inline constexpr std::string_view default_registry_url = "https://registry.quorvane.app";
// The platform whose packages the feed lists.
inline constexpr std::string_view update_target = "windows-x86_64";

struct WindowConfig {
    std::string label = "main";
    std::string title = "Quorvane";
    std::string url = "index.html";
    int width = 960;
    int height = 640;
    int min_width = 960;
    int min_height = 640;
    // The page shows the window once it has loaded.
    bool visible = false;
    // Drag events reach the page.
    bool drag_drop_enabled = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints{std::string(default_update_endpoint)};
    std::string public_key = std::string(default_update_public_key);
    // The Windows installer runs unattended and shows only its progress.
    std::string install_mode = "passive";

    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// The stored {"endpoint": text, "pubkey": text}: each member that is a non-empty string replaces
// its default; anything else keeps the default.
[[nodiscard]] UpdaterSettings read_updater_settings(const json::Value* stored);

// The stored {"url": text}: a non-empty string, without trailing "/", replaces the default;
// anything else keeps it.
// Whether the address is usable (https, or http to loopback) is the registry client's check.
[[nodiscard]] std::string read_registry_url(const json::Value* stored);

struct PackageInfo {
    std::string name = std::string(product_name);
    domain::ParsedVersion version;
    std::string description = "Desktop";
    std::string package_name = "desktop";
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Asset URLs may load these folders of the application data folder, at any depth.
    std::vector<std::string> asset_scope;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bin;
    UpdaterSettings updater;
    PackageInfo package;
};

// The whole configuration; `updater` as stored, or the defaults.
[[nodiscard]] AppConfig build_app_config(UpdaterSettings updater = {});

}  // namespace quorvane::desktop
