#pragma once

// The settings store: "store.json" in the application data folder, one JSON object whose keys
// hold the settings ("settings"), the Development Links ("developmentLinks") and the editor's
// persistent state ("state"). One `StoreFile` is shared by the three port adapters; it loads the
// file on first use and keeps it in memory, and every change saves the whole file at once.
//
// Saving writes a temporary file (mode 0600) in the same folder, syncs it and renames it over
// "store.json", so the file is never half-written. A file that does not read as a JSON object
// gives the defaults; before the first save over it, it is kept aside under
// "store.json.unreadable" (or "store.json.unreadable-N" when that name is taken), so nothing the
// user had is lost.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/development_link_store.hpp"
#include "application/ports/persistent_state_store.hpp"
#include "application/ports/settings_store.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop {

// ---- The store's document ---------------------------------------------------------------------

// The text of a store file as its members, in order, repeated keys kept; anything but one JSON
// object fails with the reader's text.
[[nodiscard]] Result<json::Object, std::string> read_store_text(std::string_view text);
// The compact text of the members.
[[nodiscard]] std::string write_store_text(const json::Object& members);
// The value under `key` when the key occurs exactly once; nullptr when it is missing or repeated
// (a repeated key has no one value, so it reads as the default).
[[nodiscard]] const json::Value* store_value(const json::Object& members, std::string_view key);

// The stored Development Links: each element that reads, in order; one that does not is skipped
// with its fault, never a reason to drop the others. A value that is no array gives no links.
struct StoredLinks {
    std::vector<domain::DevelopmentLink> links;
    std::vector<std::string> skipped;  // "element <index>: <fault>"
};
[[nodiscard]] StoredLinks read_stored_links(const json::Value* stored);

// ---- The file ---------------------------------------------------------------------------------

class StoreFile {
public:
    explicit StoreFile(std::filesystem::path path);

    // A copy of the value under `key`; none when the key is missing or repeated, or when the file
    // cannot be opened (logged as a warning).
    [[nodiscard]] std::optional<json::Value> get(std::string_view key);
    // Puts the value under `key` (replacing every earlier occurrence) and saves the whole store.
    // Memory changes only once the save has succeeded: a failed save leaves it as it was.
    [[nodiscard]] Result<void, domain::DomainError> set(std::string_view key, json::Value value);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    // Loads the file once; a missing file is an empty store. Fails only when the file exists but
    // cannot be read.
    [[nodiscard]] Result<void, std::string> open_locked();
    [[nodiscard]] Result<void, std::string> keep_unreadable_file() const;

    // Held for a whole save, so saves reach the disk in the order they change memory.
    std::mutex save_mutex_;
    // Guards the members and the flag below; never held across a file write.
    std::mutex mutex_;
    std::filesystem::path path_;
    std::optional<json::Object> members_;
    // The file on disk did not read; it is kept aside before anything replaces it.
    bool unreadable_on_disk_ = false;
};

// "store.json" in the application data folder.
[[nodiscard]] std::shared_ptr<StoreFile> open_store_file(const std::filesystem::path& application_data);

// ---- The port adapters ------------------------------------------------------------------------

class JsonSettingsStore final : public application::SettingsStore {
public:
    explicit JsonSettingsStore(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}
    [[nodiscard]] domain::Settings read() const override;
    [[nodiscard]] Result<void, domain::DomainError> write(const domain::Settings& settings) override;

private:
    std::shared_ptr<StoreFile> file_;
};

class JsonDevelopmentLinkStore final : public application::DevelopmentLinkStore {
public:
    explicit JsonDevelopmentLinkStore(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}
    // Elements that do not read are skipped and logged.
    [[nodiscard]] std::vector<domain::DevelopmentLink> get() const override;
    [[nodiscard]] Result<void, domain::DomainError> set(std::vector<domain::DevelopmentLink> links) override;

private:
    std::shared_ptr<StoreFile> file_;
};

class JsonPersistentStateStore final : public application::PersistentStateStore {
public:
    explicit JsonPersistentStateStore(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}
    [[nodiscard]] domain::PersistentState get() const override;
    [[nodiscard]] Result<void, domain::DomainError> set(const domain::PersistentState& state) override;

private:
    std::shared_ptr<StoreFile> file_;
};

}  // namespace quorvane::desktop
