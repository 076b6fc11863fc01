/*
 * Loads one JSON object into memory on first use and answers reads from it, while a change
 * rewrites the file before memory follows. Reads go from a port adapter through StoreFile::get to
 * open_locked and store_value, and the domain readers turn the copied value into typed data.
 * Writes go the other way through StoreFile::set, which edits a copy of the members, saves it and
 * then swaps it in. Two mutexes split the work: save_mutex_ orders the saves, mutex_ guards the
 * members, and a thread that needs both takes save_mutex_ first.
 */
#include "desktop/adapters/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "kit/private_file.hpp"
#include "kit/private_folder.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;
using domain::DomainError;

namespace {

constexpr std::string_view log_target = "desktop_lib::adapters::json_store";
constexpr std::string_view store_file_name = "store.json";
constexpr std::string_view settings_key = "settings";
constexpr std::string_view links_key = "developmentLinks";
constexpr std::string_view state_key = "state";
// Bounds the search for a free name: ".unreadable" first, then ".unreadable-2" up to
// ".unreadable-1000".
constexpr int max_kept_copies = 1000;

// The error number comes in as an argument because building the strings here could overwrite
// errno.
std::string system_error_text(std::string_view doing, const fs::path& path, int error) {
    return std::string(doing) + " " + path.string() + ": " + std::strerror(error);
}

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    // Takes ownership of the descriptor. A negative number from a failed open is accepted, and
    // reset() then does nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same number twice, and by then the number may belong to another open
    // file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    // Closes now; false when closing reported an error (a delayed write failure).
    bool reset() {
        // Already closed or never opened counts as success, so the destructor can follow an
        // explicit reset().
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        // Cleared even when close reports an error, because Linux has released the number by then
        // and it must not be closed again.
        fd_ = -1;
        return closed;
    }

private:
    int fd_;
};

// The whole file; none when it does not exist.
Result<std::optional<std::string>, std::string> read_whole_file(const fs::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // Only a missing file is the empty result. Any other error has to fail, or open_locked
        // would take the store for empty and the next save would replace the user's file with a
        // single key.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(system_error_text("cannot open", path, errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        // A read may return less than asked, so only a count of 0 ends the loop. A 10000-byte file
        // can arrive as 8192, then 1808, then 0.
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text("cannot read", path, errno));
        }
        if (count == 0) break;
        // Appended by count, since the buffer has no terminator and the bytes may include NUL.
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(text));
}

// Creates the private folder when missing, then replaces the file atomically.
Result<void, std::string> replace_file(const fs::path& target, std::string_view text) {
    const fs::path folder = target.parent_path();
    if (const std::error_code error = create_private_directories(folder)) {
        return fail("cannot create " + folder.string() + ": " + error.message());
    }
    if (auto replaced = replace_private_file(target, text); !replaced) return fail(replaced.error().text());
    return {};
}

}  // namespace

// ---- The store's document ---------------------------------------------------------------------

Result<json::Object, std::string> read_store_text(std::string_view text) {
    json::ReadOptions options;
    // Repeated keys survive parsing, so store_value can tell them from a single one and a save of
    // another key writes them back untouched.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto value = json::parse(text, options);
    if (!value) {
        return fail(value.error().text());
    }
    json::Object* members = value->if_object();
    if (members == nullptr) {
        return fail("the store is not a JSON object");
    }
    return std::move(*members);
}

std::string write_store_text(const json::Object& members) {
    return json::write(json::Value(members));
}

// The result points into the members and holds only while they live unchanged, which is why
// StoreFile::get copies it under the lock.
const json::Value* store_value(const json::Object& members, std::string_view key) {
    const json::Value* found = nullptr;
    for (const json::Member& member : members.members) {
        if (member.key != key) continue;
        if (found != nullptr) return nullptr;
        found = &member.value;
    }
    return found;
}

StoredLinks read_stored_links(const json::Value* stored) {
    StoredLinks result;
    if (stored == nullptr || !stored->is_array()) {
        return result;
    }
    const json::Array& elements = *stored->if_array();
    for (std::size_t index = 0; index < elements.size(); ++index) {
        auto link = domain::read_development_link(elements[index]);
        if (link) {
            result.links.push_back(std::move(*link));
        } else {
            // The index is the position in the stored array, not in the result: for good, bad,
            // good the links hold two entries and this says "element 1".
            result.skipped.push_back("element " + std::to_string(index) + ": " + link.error());
        }
    }
    return result;
}

// ---- The file ---------------------------------------------------------------------------------

StoreFile::StoreFile(fs::path path) : path_(std::move(path)) {}

std::shared_ptr<StoreFile> open_store_file(const fs::path& application_data) {
    return std::make_shared<StoreFile>(application_data / store_file_name);
}

// The caller holds mutex_. A filled members_ is the mark of a finished load; a failed read leaves
// it empty, so the next call tries the disk again.
Result<void, std::string> StoreFile::open_locked() {
    if (members_) {
        return {};
    }
    auto text = read_whole_file(path_);
    if (!text) {
        return fail(std::move(text.error()));
    }
    if (!*text) {
        members_.emplace();
        return {};
    }
    auto members = read_store_text(**text);
    if (!members) {
        log::warn(log_target, "Store file does not read; using the defaults",
                  {{"path", path_.string()}, {"error", members.error()}});
        // Tells set() to keep the file aside before its first save. The empty members below stop
        // later calls from parsing and warning again.
        unreadable_on_disk_ = true;
        members_.emplace();
        return {};
    }
    members_ = std::move(*members);
    return {};
}

Result<void, std::string> StoreFile::keep_unreadable_file() const {
    for (int attempt = 1; attempt <= max_kept_copies; ++attempt) {
        fs::path kept = path_;
        kept += attempt == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(attempt);
        // A hard link never replaces an earlier copy, and the original stays until the rename.
        if (::link(path_.c_str(), kept.c_str()) == 0) {
            log::warn(log_target, "Kept the unreadable store file aside", {{"path", kept.string()}});
            return {};
        }
        if (errno == ENOENT) {
            return {};  // gone meanwhile: nothing left to keep
        }
        // A taken name moves on to the next attempt. Any other error ends the search, and set()
        // then gives up before it touches the original.
        if (errno != EEXIST) {
            return fail(system_error_text("cannot keep a copy of", path_, errno));
        }
    }
    return fail("cannot keep a copy of " + path_.string() + ": every name is taken");
}

std::optional<json::Value> StoreFile::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto opened = open_locked(); !opened) {
        log::warn(log_target, "Failed to open store for read: " + opened.error());
        return std::nullopt;
    }
    const json::Value* value = store_value(*members_, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied while the lock is held, because a later set() replaces the members that the pointer
    // refers to.
    return *value;
}

Result<void, DomainError> StoreFile::set(std::string_view key, json::Value value) {
    // Saves run one at a time and in order; reads go on from memory meanwhile, and memory takes
    // the new value only once it is on disk.
    std::lock_guard saving(save_mutex_);
    json::Object next;
    bool keep_unreadable = false;
    {
        std::lock_guard lock(mutex_);
        if (auto opened = open_locked(); !opened) {
            return fail(DomainError::infrastructure(opened.error()));
        }
        // The edit happens on a copy, so readers keep seeing the old members during the save and a
        // failure has nothing to undo.
        next = *members_;
        keep_unreadable = unreadable_on_disk_;
    }
    // Every occurrence goes and one is appended, so the key moves to the end: settings, state,
    // settings becomes state, settings.
    std::erase_if(next.members, [&](const json::Member& member) { return member.key == key; });
    next.add(std::string(key), std::move(value));
    if (keep_unreadable) {
        if (auto kept = keep_unreadable_file(); !kept) {
            return fail(DomainError::infrastructure(kept.error()));
        }
        std::lock_guard lock(mutex_);
        // Cleared as soon as the file is kept, before the save below. If that save fails, a retry
        // does not make a second copy.
        unreadable_on_disk_ = false;
    }
    if (auto saved = replace_file(path_, write_store_text(next)); !saved) {
        return fail(DomainError::infrastructure(saved.error()));
    }
    std::lock_guard lock(mutex_);
    // No other change can be lost here: save_mutex_ has been held since the members were copied,
    // and get() does not alter loaded members.
    members_ = std::move(next);
    return {};
}

// ---- The port adapters ------------------------------------------------------------------------

domain::Settings JsonSettingsStore::read() const {
    const auto stored = file_->get(settings_key);
    // A missing key, a repeated key and a store that cannot be opened all arrive as null. The
    // pointer refers to the local copy, which outlives the call.
    return domain::read_stored_settings(stored ? &*stored : nullptr);
}

Result<void, DomainError> JsonSettingsStore::write(const domain::Settings& settings) {
    return file_->set(settings_key, domain::to_stored_value(settings));
}

std::vector<domain::DevelopmentLink> JsonDevelopmentLinkStore::get() const {
    const auto stored = file_->get(links_key);
    StoredLinks read = read_stored_links(stored ? &*stored : nullptr);
    for (const std::string& fault : read.skipped) {
        log::warn(log_target, "Skipping a stored development link that does not read", {{"error", fault}});
    }
    // The move is explicit because returning a member of a local object would otherwise copy it.
    return std::move(read.links);
}

Result<void, DomainError> JsonDevelopmentLinkStore::set(std::vector<domain::DevelopmentLink> links) {
    // The new array takes the place of the stored one as a whole; nothing is merged.
    return file_->set(links_key, domain::to_stored_value(links));
}

domain::PersistentState JsonPersistentStateStore::get() const {
    const auto stored = file_->get(state_key);
    return domain::read_stored_persistent_state(stored ? &*stored : nullptr);
}

Result<void, DomainError> JsonPersistentStateStore::set(const domain::PersistentState& state) {
    return file_->set(state_key, domain::to_stored_value(state));
}

}  // namespace quorvane::desktop
