/*
 * Moves a whole profile between the database and an archive. Export loads the rows through the
 * repositories into a document, gathers the stored files it refers to and writes both as one
 * archive. Import goes the other way in a fixed order: it makes new state uuids, points actions at
 * them, checks the size of the planned copies, copies the files into the store while rewriting the
 * document's references, and then inserts the rows in one transaction. The document is changed in
 * place between these steps, so each relies on the ones before it. A failed import removes the
 * files it had copied.
 */
#include "application/services/transfer_service/transfer_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "application/ports/file_store.hpp"
#include "application/services/action_tree.hpp"
#include "kit/json/pull_reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/private_file.hpp"
#include "kit/regular_file.hpp"
#include "kit/uuid.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/board_repository.hpp"
#include "state/repositories/event_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {
namespace {

namespace fs = std::filesystem;
using domain::DomainError;

DomainError infrastructure(std::string text) {
    return DomainError::infrastructure(std::move(text));
}

// Counted without the dot, so the longest suffix that survives is 17 characters.
constexpr std::size_t max_suffix_length = 16;

// ---- export ----

TransferAction to_transfer(const domain::Action& action) {
    TransferAction out;
    out.type = action.kind;
    out.group = action.group;
    out.settings = action.settings;
    out.enabled = action.enabled;
    for (const auto& [role, list] : action.children) {
        // Indexing creates the role even when its list is empty, so an empty branch is still
        // present in the document. The reference stays valid through the recursion, because nested
        // calls fill the children map of another action.
        auto& target = out.children[role];
        target.reserve(list.size());
        for (const auto& child : list) target.push_back(to_transfer(child));
    }
    return out;
}

// Keeps the order of the actions. The document has no position field for them, and import numbers
// the rows by their place in this list.
std::vector<TransferAction> to_transfer(const std::vector<domain::Action>& actions) {
    std::vector<TransferAction> out;
    out.reserve(actions.size());
    for (const auto& action : actions) out.push_back(to_transfer(action));
    return out;
}

// Database ids and the icon's version are left behind. What ties actions to states in the document
// is the state's uuid.
TransferItem to_transfer(const state::StoredItem& item) {
    TransferItem out;
    out.row = item.row;
    out.col = item.col;
    for (const state::StoredState& state : item.states) {
        TransferState entry;
        entry.name = state.title;
        if (state.title_state) {
            const auto& title = *state.title_state;
            // Initialised by member order, as are the icon and the style. Several neighbouring
            // members are optional strings, so a swapped pair would still compile and would
            // silently exchange, say, font and color.
            entry.title = TransferTitle{title.value, title.align, title.font, title.color, title.size};
        }
        if (state.icon)
            entry.icon =
                TransferIcon{state.icon->path, state.icon->color, state.icon->scale, state.icon->mode};
        if (state.color) entry.color = TransferColor{state.color->value};
        // Import uses this old uuid as the lookup key when it redirects actions to the newly made
        // state.
        entry.uuid = state.uuid;
        out.states.push_back(std::move(entry));
    }
    for (const state::StoredTrigger& trigger : item.triggers) {
        out.triggers.push_back(
            TransferTrigger{std::string(trigger.type.text()), to_transfer(trigger.actions)});
    }
    for (const state::StoredEvent& event : item.events) {
        TransferEvent entry;
        entry.name = event.name;
        entry.enabled = event.enabled;
        entry.settings = event.settings;
        for (const state::EventSource& source : event.sources) {
            entry.subscriptions.push_back(
                TransferEventSubscription{source.group, source.type, source.settings});
        }
        entry.actions = to_transfer(event.actions);
        out.events.push_back(std::move(entry));
    }
    return out;
}

// The document's reader takes arrays and objects 127 levels deep. An item's action lists stand
// at the eighth level (profile, boards, board, items, item, triggers or events, one of them, its
// actions), and every action below adds three: itself, its children object and a role's list.
constexpr std::size_t max_document_levels = 127;
// Counted from 1 for the profile object itself. It has to change with the document's shape: one
// more wrapper around items, triggers or events shifts it, and the depth check would then let
// through documents that the reader refuses.
constexpr std::size_t action_list_level = 8;
// Gives (127 - 8 - 2) / 3 + 1 = 40. The 40th nested list stands at level 8 + 39 * 3 = 125 and the
// children object of its action at 127, which just fits; a 41st action would reach 130.
constexpr std::size_t max_action_levels = (max_document_levels - action_list_level - 2) / 3 + 1;

// The deepest level of the document that the list, standing at `level`, reaches.
std::size_t deepest_level(const std::vector<TransferAction>& actions, std::size_t level) {
    // An empty list still occupies its own level. An empty role list under the 40th action
    // therefore stands at 128 and is too deep.
    std::size_t deepest = level;
    for (const TransferAction& action : actions) {
        // The action object is at level + 1 and its children object at level + 2. The latter
        // counts even when there are no children, since the writer puts every key on every record.
        deepest = std::max(deepest, level + 2);
        for (const auto& [role, list] : action.children)
            deepest = std::max(deepest, deepest_level(list, level + 3));
    }
    return deepest;
}

// An item whose action tree the archive's own import would refuse as nested too deep.
std::optional<DomainError> too_deep_to_export(const state::StoredItem& stored, const TransferItem& item) {
    // Stays 0 for an item without triggers and events, which then passes. States need no check,
    // because their records have a fixed, shallow depth.
    std::size_t deepest = 0;
    for (const TransferTrigger& trigger : item.triggers)
        deepest = std::max(deepest, deepest_level(trigger.actions, action_list_level));
    for (const TransferEvent& event : item.events)
        deepest = std::max(deepest, deepest_level(event.actions, action_list_level));
    // Exactly 127 is allowed, matching the reader's own limit.
    if (deepest <= max_document_levels) return std::nullopt;
    // The message names the depth in nested actions (40) instead of JSON levels, as that is what
    // can be counted in a profile.
    return DomainError(DomainError::InvalidItemState{
        "Item " + std::to_string(stored.id) + " at row " + std::to_string(stored.row) + ", column " +
        std::to_string(stored.col) + " has actions nested deeper than a profile archive holds (" +
        std::to_string(max_action_levels) + " levels)"});
}

// The bytes of a stored file, or none when the store holds no regular file under the reference
// (gone, or a folder in its place): the export leaves such a reference without an entry. Only
// files whose real path lies inside the store's "files" folder are read, so neither ".." nor a
// link can carry anything else into an archive.
Result<std::optional<std::string>, DomainError> read_stored_file(const fs::path& app_data,
                                                                 const std::string& reference) {
    // The reference must begin with the prefix. The export ensures it by passing just references
    // that is_file_reference accepted.
    const std::string rest = reference.substr(file_reference_prefix.size());
    const auto refused = [&] {
        return infrastructure("Referenced file lies outside the file store: " + reference);
    };
    const auto absent = [](int code) { return code == ENOENT || code == ENOTDIR; };
    // Walks the segments between slashes of either kind: "a/../b" gives "a", ".." and "b" and is
    // refused, while a name such as "a..b" passes. At the last segment end equals the size, so
    // start becomes size + 1 and the loop stops; an empty rest is looked at once.
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find_first_of("/\\", start), rest.size());
        if (rest.compare(start, end - start, "..") == 0) return fail(refused());
        start = end + 1;
    }
    std::error_code error;
    // Both paths are resolved through their links before they are compared. Comparing a resolved
    // file with an unresolved store would refuse valid files whenever the data folder itself is
    // reached through a link.
    const fs::path store = fs::canonical(app_data / "files", error);
    if (error && absent(error.value())) return std::optional<std::string>{};
    if (error) return fail(infrastructure(error.message()));
    // An absolute rest would replace the store in this join, and a link can point anywhere. The
    // comparison below catches both, since it looks at the resolved result.
    const fs::path real = fs::canonical(store / rest, error);
    if (error && absent(error.value())) return std::optional<std::string>{};
    if (error) return fail(infrastructure(error.message()));
    // Compares whole path components, not characters, so "/data/files2/x" is not taken to lie
    // inside "/data/files". Reaching the end of `real` as well means that the path is the store
    // folder itself, which is refused too.
    const auto [stop, inside] = std::mismatch(store.begin(), store.end(), real.begin(), real.end());
    if (stop != store.end() || inside == real.end()) return fail(refused());
    // Without blocking: a FIFO planted in the store must not hold the export.
    const auto opened = open_regular_file(real);
    if (!opened) {
        const auto code = opened.error();
        // The file may vanish between resolving and opening, so absence is tested again here. An
        // invalid_argument result is treated the same way: the reference goes without an entry
        // instead of failing the whole export.
        if (absent(code.value()) || code == std::errc::invalid_argument) return std::optional<std::string>{};
        return fail(infrastructure(code.message()));
    }
    const int fd = opened->descriptor();
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal that interrupts the read before any byte arrives is no failure; the same
            // read is tried again.
            if (errno == EINTR) continue;
            return fail(infrastructure(std::system_category().message(errno)));
        }
        // A count of zero is the end of the file. Shorter reads before it are normal and just add
        // what they brought.
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(bytes));
}

// ---- import ----

// The files an import has copied into the store; removed again unless the import commits.
class CopiedFiles {
public:
    // Takes the store folder without touching the disk; the folder is created by the first write,
    // so an import with no assets does not create it here.
    explicit CopiedFiles(fs::path folder) : folder_(std::move(folder)) {}
    // Runs on each early return of the import. A file that cannot be removed is passed over, so
    // that the remaining ones are still tried and nothing is thrown from the destructor.
    ~CopiedFiles() {
        if (kept_) return;
        for (const auto& path : written_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    // A second owner of the same list would delete files that the first one had decided to keep.
    CopiedFiles(const CopiedFiles&) = delete;
    CopiedFiles& operator=(const CopiedFiles&) = delete;

    // Creates the file under the name and has `fill(fd)` write it; gives the file's reference.
    template <typename Fill>
    Result<std::string, DomainError> write(const std::string& name, Fill&& fill) {
        std::error_code error;
        // Succeeds when the folder already exists, so repeating it for each file is harmless.
        fs::create_directories(folder_, error);
        if (error) return fail(infrastructure(error.message()));
        const fs::path target = folder_ / name;
        // A fresh name: created exclusively, so nothing planted there is followed or replaced.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return fail(infrastructure(std::system_category().message(errno)));
        // Recorded after the open succeeds and before any byte is written. A half-written file is
        // thus cleaned up, while a file that already had this name makes the open fail and is
        // never put on the list for deletion.
        written_.push_back(target);
        auto filled = fill(fd);
        // The descriptor is closed whether or not the fill succeeded. A failing close counts as a
        // failed write, since it can report data that did not reach the disk, but an earlier error
        // from the fill takes precedence.
        if (::close(fd) != 0 && filled) return fail(infrastructure(std::system_category().message(errno)));
        if (!filled) return fail(filled.error());
        return std::string(file_reference_prefix) + name;
    }
    // To be called only once the transaction has succeeded; from then on the stored rows refer to
    // these files.
    void keep() { kept_ = true; }

private:
    fs::path folder_;
    std::vector<fs::path> written_;
    bool kept_ = false;
};

// The copies of one import: each reference is unpacked from the archive once. A small file that
// is copied more than once is held for its further copies (within a budget); any other streams
// into its first copy, and its further copies are taken from that file.
class AssetCopier {
public:
    // `uses` counts the copies each reference gets.
    AssetCopier(const ReadArchive& archive, CopiedFiles& copies, FileStore& store, fs::path folder,
                std::unordered_map<std::string, std::size_t> uses)
        : archive_(archive),
          copies_(copies),
          store_(store),
          folder_(std::move(folder)),
          uses_(std::move(uses)) {}

    // The value's copy under a fresh name; a value that is no file reference comes back unchanged.
    Result<std::string, DomainError> import_asset(const std::string& value, const std::string* stem) {
        // There are three routes for a reference: bytes held in memory, the first copy on disk, or
        // the archive. The first two are looked up before the archive is read, which is what keeps
        // unpacking to one time per reference.
        if (!is_file_reference(value)) return value;
        const auto size = archive_.asset_size(value);
        if (!size) return fail(infrastructure("Missing asset in archive: " + value));
        // The suffix comes from the old reference and the rest of the name is new, so
        // "icons/a.png" with the stem "S" is stored as "S.png".
        const std::string name = (stem ? *stem : new_uuid_v4()) + stored_file_suffix(value);
        if (const auto held = held_.find(value); held != held_.end()) {
            return copies_.write(name, [&](int fd) -> Result<void, DomainError> {
                if (const auto failed = write_all(fd, held->second))
                    return fail(infrastructure(failed.message()));
                return {};
            });
        }
        // The first copy's bare name is joined to folder_, so this folder must be the one that
        // CopiedFiles writes to.
        if (const auto first = first_copies_.find(value); first != first_copies_.end()) {
            const fs::path from = folder_ / first->second;
            return copies_.write(name, [&](int fd) { return store_.copy_file(from, fd); });
        }
        // With three uses, a 300 KiB icon is held and written three times from memory. A 5 MiB
        // image used twice is over the per-file limit: it streams into its first copy and the
        // second is made from that. A reference used once is never held.
        if (uses_[value] > 1 && *size <= max_held_file && held_bytes_ + *size <= max_held_bytes) {
            auto bytes = archive_.asset_bytes(value);
            if (!bytes) return fail(std::move(bytes).error());
            // Held bytes are not released before the copier goes away, so the budget covers the
            // whole import and not just the files in use at one time.
            held_bytes_ += bytes->size();
            const auto held = held_.emplace(value, std::move(*bytes)).first;
            return copies_.write(name, [&](int fd) -> Result<void, DomainError> {
                if (const auto failed = write_all(fd, held->second))
                    return fail(infrastructure(failed.message()));
                return {};
            });
        }
        auto written = copies_.write(name, [&](int fd) { return archive_.copy_asset(value, fd); });
        // Noted only after a successful write, so that later copies are never taken from a partial
        // file.
        if (written) first_copies_.emplace(value, name);
        return written;
    }

private:
    // 1 MiB for a single file, and below it 16 MiB for the held files together.
    static constexpr std::uint64_t max_held_file = std::uint64_t{1} << 20;
    static constexpr std::uint64_t max_held_bytes = std::uint64_t{16} << 20;

    // The copier owns neither the archive, the copies nor the store; the three must outlive it.
    const ReadArchive& archive_;
    CopiedFiles& copies_;
    FileStore& store_;
    fs::path folder_;
    // Lookup by index adds a zero for a reference that was not counted, and such a reference is
    // then streamed.
    std::unordered_map<std::string, std::size_t> uses_;
    std::unordered_map<std::string, std::string> held_;
    std::uint64_t held_bytes_ = 0;
    // Maps a reference to the bare file name of its first copy. References that are held in memory
    // do not appear here.
    std::unordered_map<std::string, std::string> first_copies_;
};

using StateUuids = std::vector<std::vector<std::vector<std::string>>>;

// Each value that may hold a file reference, in the order the import copies them, with the name
// stem of its copy (a state's icon is named after the state's new uuid).
template <typename Visit>
Result<void, DomainError> visit_asset_values(TransferProfileArchive& document, const StateUuids& state_uuids,
                                             Visit&& visit) {
    // The null stem tells the visitor that the copy has no name of its own, so the copier makes up
    // a uuid.
    const auto optional = [&](std::optional<std::string>& value) -> Result<void, DomainError> {
        if (!value) return {};
        return visit(*value, nullptr);
    };
    if (document.style) {
        if (auto done = optional(document.style->item_background_image); !done) return done;
        // The first failure ends the walk and is returned, leaving later values unvisited.
        if (auto done = optional(document.style->background_image); !done) return done;
    }
    for (std::size_t b = 0; b < document.boards.size(); ++b) {
        TransferBoard& board = document.boards[b];
        if (auto done = optional(board.icon); !done) return done;
        for (std::size_t i = 0; i < board.items.size(); ++i) {
            for (std::size_t s = 0; s < board.items[i].states.size(); ++s) {
                TransferState& state = board.items[i].states[s];
                if (!state.icon) continue;
                // The value is passed by reference so that the copy pass can overwrite it in the
                // document. state_uuids must already have an entry for each board, item and state,
                // as it is indexed here without a check.
                if (auto done = visit(state.icon->path, &state_uuids[b][i][s]); !done) return done;
            }
        }
    }
    return {};
}

// The settings of a change-state action with each top-level "value" that names a renamed state
// pointed at that state's new uuid; every other byte of the text stays as it was. None when the
// action is of another kind or nothing in it changes.
std::optional<std::string> retargeted_settings(const TransferAction& action, const StateRenames& renames) {
    if (action.group != "system" || action.type != "change-state" || !action.settings || renames.empty())
        return std::nullopt;
    const std::string& text = *action.settings;
    // The text is scanned rather than parsed and written again, so spacing, key order and unknown
    // keys survive. For {"value":"old-1","x":2} the span is bytes 9 to 16, quotes included, and
    // just those are replaced.
    json::PullReader in(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<const std::string*> targets;
    std::string key;
    // Settings that are not an object, or that turn out malformed further on, give none, and the
    // caller leaves the text as it is.
    if (!in.begin_object()) return std::nullopt;
    for (;;) {
        bool more = false;
        if (!in.next_key(more, key)) return std::nullopt;
        if (!more) break;
        json::Next next{};
        if (!in.peek(next)) return std::nullopt;
        // Values of other keys are skipped whole, so a "value" nested inside another object is not
        // touched. A top-level "value" that is not a string is skipped as well.
        if (key != "value" || next != json::Next::String) {
            if (!in.skip_value()) return std::nullopt;
            continue;
        }
        const std::size_t start = in.offset();
        std::string uuid;
        if (!in.read_string(uuid)) return std::nullopt;
        if (const auto found = renames.find(uuid); found != renames.end()) {
            // A repeated "value" key adds one span per match. The target pointers stay valid
            // because renames does not change during the call.
            spans.emplace_back(start, in.offset());
            targets.push_back(&found->second);
        }
    }
    // The rest of the text is checked before anything is built, so a text with trailing rubbish is
    // left alone even when a match was found.
    if (!in.finish() || spans.empty()) return std::nullopt;
    std::string out;
    std::size_t copied = 0;
    // The spans were found from left to right and do not overlap, so one forward pass is enough:
    // copy the gap, put in the new string with its quotes, then continue behind the old one.
    for (std::size_t index = 0; index < spans.size(); ++index) {
        out.append(text, copied, spans[index].first - copied);
        json::append_string(out, *targets[index]);
        copied = spans[index].second;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Points the change-state actions and if-else conditions of an item at the new uuids of the
// states they named in it.
void retarget_states(std::vector<TransferAction>& actions, const StateRenames& new_uuids) {
    for (TransferAction& action : actions) {
        // The condition rewrite is tried only when the first gave none. A uuid that names no state
        // of this item matches nothing in the renames and stays as it was.
        if (auto settings = retargeted_settings(action, new_uuids))
            action.settings = std::move(*settings);
        else if (auto tested = retarget_condition_states(action.group, action.type, action.settings, new_uuids))
            action.settings = std::move(*tested);
        // Descends into the branches of all actions, including those whose own settings did not
        // change.
        for (auto& [role, children] : action.children) retarget_states(children, new_uuids);
    }
}

// Holds just references and lives for a single insert_profile call inside the writer transaction.
// A failure is returned through every level up to that transaction.
struct ImportRows {
    const state::ProfileRepository& profiles;
    const state::BoardRepository& boards;
    const ItemRepositories& items;
    state::Connection& connection;

    Result<void, DomainError> insert_actions(std::int32_t list_id,
                                             const std::vector<TransferAction>& actions) const {
        for (std::size_t index = 0; index < actions.size(); ++index) {
            const TransferAction& action = actions[index];
            state::NewAction row;
            row.uuid = new_uuid_v4();
            row.action_list_id = list_id;
            row.kind = action.type;
            row.group = action.group;
            // The position is the index in the list and so starts at 0 again in each nested list.
            row.position = static_cast<std::int32_t>(index);
            row.settings = action.settings;
            row.enabled = action.enabled;
            auto inserted = items.action_tree.actions->insert(connection, row);
            if (!inserted) return fail(inserted.error());
            // The link needs the ids of both the action and the new list, so those two rows come
            // first. The nested actions are then inserted with the new list as their parent.
            for (const auto& [role, children] : action.children) {
                auto list = items.action_tree.lists->insert(connection);
                if (!list) return fail(list.error());
                auto link = items.action_tree.child_lists->insert(connection, inserted->id, list->id, role);
                if (!link) return fail(link.error());
                if (auto nested = insert_actions(list->id, children); !nested) return nested;
            }
        }
        return {};
    }

    Result<void, DomainError> insert_item(std::int32_t board_id, const TransferItem& item,
                                          const std::vector<std::string>& state_uuids) const {
        // The item is stored without a current state at first, because its states need the item's
        // id before they can exist.
        auto stored =
            items.items->insert(connection, state::NewItem{board_id, item.row, item.col, std::nullopt});
        if (!stored) return fail(stored.error());
        const std::int32_t item_id = stored->id;
        std::optional<domain::StateSnapshot> first;
        for (std::size_t index = 0; index < item.states.size(); ++index) {
            const TransferState& state = item.states[index];
            // Uses the uuid made before the copies, the same one that names the icon file and that
            // the redirected actions refer to. A fresh uuid here would break both.
            auto row = items.states->insert(connection, item_id, state_uuids[index], state.name);
            if (!row) return fail(row.error());
            domain::StateSnapshot snapshot;
            snapshot.id = row->id;
            snapshot.uuid = row->uuid;
            if (state.title) {
                const auto& title = *state.title;
                auto written = items.titles->upsert_title(
                    connection, row->id,
                    domain::TitleState{title.value, title.align, title.font, title.color, title.size});
                if (!written) return fail(written.error());
                // The snapshot takes what the repository returned, not what was sent, so it
                // mirrors the stored row.
                snapshot.title = std::move(*written);
            }
            if (state.icon) {
                domain::IconState icon;
                icon.path = state.icon->path;
                // The archive carries no version, so an imported icon starts at 1.
                icon.version = 1;
                icon.color = state.icon->color;
                icon.scale = state.icon->scale;
                icon.mode = state.icon->mode;
                auto written = items.icons->upsert_icon(connection, row->id, icon);
                if (!written) return fail(written.error());
                snapshot.icon = std::move(*written);
            }
            if (state.color) {
                auto written =
                    items.colors->upsert_color(connection, row->id, domain::ColorState{state.color->value});
                if (!written) return fail(written.error());
                snapshot.color = std::move(*written);
            }
            // The first state in the document becomes the item's current state.
            if (index == 0) first = std::move(snapshot);
        }
        for (const TransferTrigger& trigger : item.triggers) {
            auto list = items.action_tree.lists->insert(connection);
            if (!list) return fail(list.error());
            // The document holds the trigger type as plain text and reading it does not check the
            // kind, so an unknown type surfaces here and fails the import.
            auto type = domain::TriggerType::from_str(trigger.type);
            if (!type) return fail(DomainError(DomainError::InvalidItemState{std::move(type.error())}));
            auto inserted = items.triggers->insert(connection, item_id, list->id, *type);
            if (!inserted) return fail(inserted.error());
            if (auto actions = insert_actions(list->id, trigger.actions); !actions) return actions;
        }
        for (const TransferEvent& event : item.events) {
            auto list = items.action_tree.lists->insert(connection);
            if (!list) return fail(list.error());
            state::NewEvent row;
            row.action_list_id = list->id;
            row.item_id = item_id;
            row.name = event.name;
            row.enabled = event.enabled;
            row.settings = event.settings;
            auto inserted = items.events->insert(connection, row);
            if (!inserted) return fail(inserted.error());
            for (const TransferEventSubscription& subscription : event.subscriptions) {
                auto source = items.event_sources->insert(
                    connection, state::NewEventSource{inserted->id, subscription.group, subscription.kind,
                                                      subscription.settings});
                if (!source) return fail(source.error());
            }
            if (auto actions = insert_actions(list->id, event.actions); !actions) return actions;
        }
        // Skipped for an item without states, which keeps the empty current state it was stored
        // with.
        if (first) {
            if (auto updated = items.items->update_state(connection, item_id, first); !updated)
                return fail(updated.error());
        }
        return {};
    }

    // `state_uuids[board][item][state]` are the new states' uuids, made before the copies.
    Result<ImportedProfile, DomainError> insert_profile(const TransferProfileArchive& document,
                                                        const StateUuids& state_uuids) const {
        auto profile = profiles.insert(connection, document.name);
        if (!profile) return fail(profile.error());
        // first_board_id remains empty when the document has no boards.
        ImportedProfile imported{profile->id, std::nullopt};
        if (document.layout) {
            if (auto written = profiles.upsert_layout(
                    connection,
                    state::StoredLayout{profile->id, document.layout->rows, document.layout->cols});
                !written)
                return fail(written.error());
        }
        if (document.style) {
            const TransferStyle& style = *document.style;
            // Layout and style rows are written only when the document has them; an absent one
            // leaves no row from this code.
            if (auto written = profiles.upsert_style(
                    connection, state::StoredStyle{profile->id, style.spacing, style.item_border,
                                                   style.item_border_color, style.item_border_radius,
                                                   style.item_background_color, style.item_background_image,
                                                   style.background_image, style.background_color});
                !written)
                return fail(written.error());
        }
        for (std::size_t b = 0; b < document.boards.size(); ++b) {
            const TransferBoard& board = document.boards[b];
            state::NewBoard row;
            row.profile_id = profile->id;
            // Boards keep the uuid from the document, unlike states and actions, which get new
            // ones.
            row.uuid = board.uuid;
            row.name = board.name;
            row.icon = board.icon;
            // A board without a page leaves the row's position at its default.
            if (board.page) row.position = board.page->position;
            auto inserted = boards.insert(connection, row);
            if (!inserted) return fail(inserted.error());
            if (b == 0) imported.first_board_id = inserted->id;
            for (std::size_t i = 0; i < board.items.size(); ++i) {
                if (auto item = insert_item(inserted->id, board.items[i], state_uuids[b][i]); !item)
                    return fail(item.error());
            }
        }
        return imported;
    }
};

}  // namespace

std::vector<std::string> collect_referenced_asset_files(const TransferProfileArchive& document) {
    // A set, so a file used by several states gets one archive entry and the result comes out
    // sorted. The fields looked at here have to match those in visit_asset_values, or an import
    // would look for entries that the export never gathered.
    std::set<std::string> references;
    const auto consider = [&](const std::optional<std::string>& value) {
        if (value && is_file_reference(*value)) references.insert(*value);
    };
    if (document.style) {
        consider(document.style->item_background_image);
        consider(document.style->background_image);
    }
    for (const auto& board : document.boards) {
        consider(board.icon);
        for (const auto& item : board.items) {
            for (const auto& state : item.states) {
                if (state.icon) consider(state.icon->path);
            }
        }
    }
    return {references.begin(), references.end()};
}

// "icons/a.tar.gz" gives ".gz". There is no suffix for ".hidden" (the dot comes first), "name."
// (nothing behind the dot) or a reference that ends in a slash.
std::string stored_file_suffix(std::string_view reference) {
    const std::size_t slash = reference.find_last_of("/\\");
    const std::string_view segment =
        slash == std::string_view::npos ? reference : reference.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || segment == "..") return {};
    const std::string_view extension = segment.substr(dot + 1);
    if (extension.empty() || extension.size() > max_suffix_length) return {};
    // The suffix becomes part of a new file name, so anything but ASCII letters and digits drops
    // it entirely. The file is still copied, just without a suffix.
    for (const char c : extension) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return {};
    }
    return "." + std::string(extension);
}

TransferService::TransferService(std::shared_ptr<const state::ProfileRepository> profiles,
                                 std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                                 state::Database database, std::shared_ptr<FileStore> files,
                                 ArchiveLimits limits)
    : profiles_(std::move(profiles)),
      boards_(std::move(boards)),
      items_(std::move(items)),
      database_(std::move(database)),
      files_(std::move(files)),
      limits_(limits) {}

Result<TransferProfileArchive, DomainError> TransferService::load_profile_document(
    std::int32_t profile_id) const {
    // One connection serves all the reads of the load.
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    state::Connection& reader = **connection;
    auto profile = profiles_->find_with_layout_and_style(reader, profile_id);
    if (!profile) return fail(std::move(profile).error());
    // The outer result tells whether the query worked, the inner optional whether the profile
    // exists; the two lead to different errors.
    if (!*profile) return fail(DomainError(DomainError::ProfileNotFound{profile_id}));

    TransferProfileArchive document;
    document.name = (*profile)->name;
    if (const auto& layout = (*profile)->layout) document.layout = TransferLayout{layout->rows, layout->cols};
    if (const auto& style = (*profile)->style) {
        document.style = TransferStyle{style->spacing,
                                       style->item_border,
                                       style->item_border_color,
                                       style->item_border_radius,
                                       style->item_background_color,
                                       style->item_background_image,
                                       style->background_image,
                                       style->background_color};
    }
    auto boards = boards_->list_by_profile(reader, profile_id);
    if (!boards) return fail(std::move(boards).error());
    for (const state::StoredBoard& board : *boards) {
        TransferBoard entry;
        entry.uuid = board.uuid;
        entry.name = board.name;
        entry.icon = board.icon;
        if (board.page) entry.page = TransferPage{board.page->position};
        auto listed = items_.items->list_by_board(reader, board.id);
        if (!listed) return fail(std::move(listed).error());
        for (const state::StoredItem& item : *listed) {
            auto details = items_.items->load_with_details(reader, item.id);
            if (!details) return fail(std::move(details).error());
            // An item that was listed but has no details any more fails the load, so the export
            // never leaves it out silently.
            if (!*details) return fail(DomainError(DomainError::ItemNotFound{item.id}));
            TransferItem mapped = to_transfer(**details);
            // Checked at export time, so the user learns which item is at fault instead of getting
            // an archive that cannot be read back.
            if (auto refused = too_deep_to_export(**details, mapped)) return fail(std::move(*refused));
            entry.items.push_back(std::move(mapped));
        }
        document.boards.push_back(std::move(entry));
    }
    return document;
}

Result<void, DomainError> TransferService::export_profile_archive(std::int32_t profile_id,
                                                                  const fs::path& destination,
                                                                  const fs::path& app_data_folder) const {
    // The system's calls would stop at the NUL and write another file than the one named.
    if (destination.native().find('\0') != std::string::npos)
        return fail(infrastructure("the destination path holds a NUL character"));
    auto document = load_profile_document(profile_id);
    if (!document) return fail(std::move(document).error());
    std::vector<ArchiveAsset> assets;
    for (std::string& reference : collect_referenced_asset_files(*document)) {
        auto bytes = read_stored_file(app_data_folder, reference);
        if (!bytes) return fail(std::move(bytes).error());
        // A reference without a regular file in the store is left out here, but it stays in the
        // document.
        if (*bytes) assets.push_back(ArchiveAsset{std::move(reference), std::move(**bytes)});
    }
    auto archive = build_profile_archive(*document, assets);
    if (!archive) return fail(std::move(archive).error());

    std::error_code error;
    // The folder is made only after the archive has been built, so a failed load or build leaves
    // nothing behind. A bare file name has no parent and needs no folder.
    if (const fs::path folder = destination.parent_path(); !folder.empty()) {
        fs::create_directories(folder, error);
        if (error) return fail(infrastructure(error.message()));
    }
    // Written beside the destination and renamed over it only once complete.
    if (auto written = replace_private_file(destination, *archive); !written) {
        return fail(infrastructure(written.error().text()));
    }
    return {};
}

Result<ImportedProfile, DomainError> TransferService::import_profile_archive(
    const fs::path& archive, const fs::path& app_data_folder) const {
    auto read = read_profile_archive_file(archive, limits_);
    if (!read) return fail(std::move(read).error());
    TransferProfileArchive& document = read->document;

    // New state uuids first: the copies of state icons are named after them.
    StateUuids state_uuids(document.boards.size());
    // state_uuids gets exactly the document's shape, one uuid per state in document order. Later
    // steps rely on that when they index it.
    for (std::size_t b = 0; b < document.boards.size(); ++b) {
        TransferBoard& board = document.boards[b];
        state_uuids[b].resize(board.items.size());
        for (std::size_t i = 0; i < board.items.size(); ++i) {
            TransferItem& item = board.items[i];
            std::unordered_map<std::string, std::string> renamed;
            for (const TransferState& state : item.states) {
                std::string uuid = new_uuid_v4();
                // If two states of an item carry the same old uuid, the first one keeps the entry.
                // The map is made anew for each item, so an action naming a state of another item
                // is not redirected.
                if (state.uuid) renamed.emplace(*state.uuid, uuid);
                state_uuids[b][i].push_back(std::move(uuid));
            }
            // Archives without state uuids have nothing to match, so their action trees need no
            // walk.
            if (!renamed.empty()) {
                for (auto& trigger : item.triggers) retarget_states(trigger.actions, renamed);
                for (auto& event : item.events) retarget_states(event.actions, renamed);
            }
        }
    }

    // Every reference has its entry, and the copies together stay within the cap, before a
    // single file is written.
    std::uint64_t to_write = 0;
    std::unordered_map<std::string, std::size_t> uses;
    auto planned = visit_asset_values(
        document, state_uuids, [&](std::string& value, const std::string*) -> Result<void, DomainError> {
            if (!is_file_reference(value)) return {};
            const auto size = read->asset_size(value);
            if (!size) return fail(infrastructure("Missing asset in archive: " + value));
            // Counts occurrences, not distinct files, because each occurrence gets its own copy. A
            // 2 MiB icon used by three states adds 6 MiB to the total.
            ++uses[value];
            to_write += *size;
            // Tested after each addition, so the sum stops growing as soon as it passes the limit.
            // A total equal to the limit is accepted.
            if (to_write > limits_.max_written_bytes) {
                return fail(infrastructure("profile import writes past its limit of " +
                                           std::to_string(limits_.max_written_bytes) +
                                           " bytes into the file store"));
            }
            return {};
        });
    if (!planned) return fail(std::move(planned).error());

    // Every copy is made before the transaction, so the writer lock is held only for the inserts.
    CopiedFiles copies(app_data_folder / "files");
    // Takes over the counts, which are complete only after the planning pass. On a failure from
    // here on, the destructor of `copies` removes what has been written.
    AssetCopier copier(*read, copies, *files_, app_data_folder / "files", std::move(uses));
    auto copied = visit_asset_values(
        document, state_uuids, [&](std::string& value, const std::string* stem) -> Result<void, DomainError> {
            auto reference = copier.import_asset(value, stem);
            if (!reference) return fail(std::move(reference).error());
            // From here on the document names the new file. That is why planning has to come
            // first: its archive lookups need the old references.
            value = std::move(*reference);
            return {};
        });
    if (!copied) return fail(std::move(copied).error());

    auto imported = state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // Inserts the document as rewritten by the steps above, with new file references and
        // redirected settings.
        return ImportRows{*profiles_, *boards_, items_, connection}.insert_profile(document, state_uuids);
    });
    if (!imported) return fail(std::move(imported).error());
    // Must follow the check of the result: kept any earlier, the files of a failed import would
    // stay in the store with no row naming them.
    copies.keep();
    return *imported;
}

}  // namespace quorvane::application
