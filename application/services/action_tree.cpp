/*
 * Reads stored action lists into nested trees, writes edited trees back over them, and prepares
 * copies. A load walks the database level by level into flat maps, and assembling turns those maps
 * into nested actions. A write needs the stored forest loaded first, puts each parent row in place
 * before its children, and ends with the finishing step, which compares what was loaded with what
 * the writes recorded. Copies become inputs with fresh uuids and no ids, and settings that name
 * renamed states are pointed at the new ones by separate passes.
 */
#include "application/services/action_tree.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kit/json/pull_reader.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/uuid.hpp"
#include "state/repositories/action_repository.hpp"

namespace quorvane::application {

namespace {

domain::DomainError foreign_action(std::int32_t id) {
    return domain::DomainError::InvalidItemState{"Action " + std::to_string(id) +
                                                 " does not belong to this action list"};
}

domain::DomainError repeated_action(std::int32_t id) {
    return domain::DomainError::InvalidItemState{"Action " + std::to_string(id) + " is given more than once"};
}

// links_of returns a reference, so an action without links needs an empty vector that outlives the
// call.
const std::vector<state::ActionChildList> no_links;

}  // namespace

// Stored forest.

Result<void, domain::DomainError> StoredActionForest::load(const ActionTreeRepositories& repositories,
                                                           state::Connection& connection,
                                                           const std::vector<std::int32_t>& root_lists) {
    // The lists whose actions are still to be read. A list enters only when lists_ sees it for the
    // first time, so roots {5, 5} are queried as {5} and a cycle of links cannot keep the loop
    // going.
    std::vector<std::int32_t> level;
    for (const std::int32_t root : root_lists) {
        // Roots are remembered apart from the other lists because finish must not treat an
        // unwritten root as an orphan.
        roots_.insert(root);
        if (lists_.insert(root).second) level.push_back(root);
    }
    while (!level.empty()) {
        auto actions = repositories.actions->list_by_action_lists(connection, level);
        if (!actions) return fail(std::move(actions.error()));
        if (actions->empty()) break;

        std::vector<std::int32_t> level_action_ids;
        level_action_ids.reserve(actions->size());
        for (domain::Action& action : *actions) {
            level_action_ids.push_back(action.id);
            action_ids_.push_back(action.id);
            list_of_action_[action.id] = action.action_list_id;
            const std::int32_t list_id = action.action_list_id;
            // Nothing sorts the actions here, so the order inside a list, which assemble passes
            // on, is the order the repository returned.
            actions_by_list_[list_id].push_back(std::move(action));
        }

        auto links = repositories.child_lists->list_by_actions(connection, level_action_ids);
        if (!links) return fail(std::move(links.error()));
        // The repository gives links in no defined order; the lowest id decides between two links
        // under one role.
        std::sort(links->begin(), links->end(),
                  [](const state::ActionChildList& left, const state::ActionChildList& right) {
                      return left.id < right.id;
                  });
        std::vector<std::int32_t> next_level;
        for (state::ActionChildList& link : *links) {
            // Only a new list is queued, but the link itself is kept below in either case;
            // assemble needs the repeated link to notice a cycle. Appending in sorted order also
            // keeps each action's links lowest id first.
            if (lists_.insert(link.action_list_id).second) next_level.push_back(link.action_list_id);
            const std::int32_t action_id = link.action_id;
            links_by_action_[action_id].push_back(std::move(link));
        }
        // When no link led to a new list this is empty, which ends the loop.
        level = std::move(next_level);
    }
    return {};
}

const std::vector<state::ActionChildList>& StoredActionForest::links_of(std::int32_t action_id) const {
    const auto found = links_by_action_.find(action_id);
    return found == links_by_action_.end() ? no_links : found->second;
}

Result<std::vector<domain::Action>, domain::DomainError> StoredActionForest::assemble(
    std::int32_t action_list_id) const {
    // Depth-first with the path kept, so a damaged file that links a list below itself ends in
    // an error instead of endless recursion.
    std::vector<std::int32_t> path;
    // A lambda cannot name itself, so it receives itself as the first argument in order to
    // recurse.
    const auto assemble_list =
        [&](const auto& self,
            std::int32_t list_id) -> Result<std::vector<domain::Action>, domain::DomainError> {
        std::vector<domain::Action> assembled;
        const auto found = actions_by_list_.find(list_id);
        // A list with no actions, or one that was not loaded, gives an empty result. It has no
        // children to follow, so it needs no place on the path.
        if (found == actions_by_list_.end()) return assembled;
        // With list 1 holding an action that links to list 2, and an action of list 2 linking back
        // to list 1, the path is {1, 2} when list 1 comes up again, and the call fails.
        if (std::find(path.begin(), path.end(), list_id) != path.end()) {
            return fail(domain::DomainError::infrastructure(
                "action list " + std::to_string(list_id) +
                " is nested below one of its own actions; the stored action tree is damaged"));
        }
        path.push_back(list_id);
        assembled.reserve(found->second.size());
        for (const domain::Action& action : found->second) {
            domain::Action copy = action;
            for (const state::ActionChildList& link : links_of(action.id)) {
                // Links come lowest id first, so of links 4 and 9 under one role the list of link
                // 4 is used and link 9 is ignored.
                if (copy.children.contains(link.role)) continue;
                auto nested = self(self, link.action_list_id);
                if (!nested) return fail(std::move(nested.error()));
                copy.children.emplace(link.role, std::move(*nested));
            }
            assembled.push_back(std::move(copy));
        }
        // The path holds ancestors only. A list linked from two separate branches is therefore
        // assembled twice and is not mistaken for a cycle.
        path.pop_back();
        return assembled;
    };
    return assemble_list(assemble_list, action_list_id);
}

// Writer.

Result<void, domain::DomainError> ActionTreeWriter::load(const std::vector<std::int32_t>& root_lists) {
    return stored_.load(repositories_, connection_, root_lists);
}

Result<std::vector<domain::Action>, domain::DomainError> ActionTreeWriter::write(
    std::vector<SetActionDto> actions, std::int32_t action_list_id) {
    // Recorded even when the input is empty: finish then keeps the list itself but deletes the
    // stored actions that were left in it.
    written_lists_.insert(action_list_id);
    std::vector<domain::Action> saved;
    saved.reserve(actions.size());
    for (std::size_t index = 0; index < actions.size(); ++index) {
        SetActionDto& node = actions[index];
        const auto position = static_cast<std::int32_t>(index);
        const bool stored_action = node.id.has_value();

        // Called on the spot, so the update, the insert and the refusals all end in one result
        // that is checked once below.
        auto row = [&]() -> state::RepositoryResult<domain::Action> {
            if (stored_action) {
                const std::int32_t id = *node.id;
                const bool held = stored_.holds_action(id);
                // Claiming the id does two jobs: a second node with the same id fails here before
                // its update runs, and finish later spares the claimed actions.
                if (held && !claimed_actions_.insert(id).second) return fail(repeated_action(id));
                state::ActionChanges changes;
                changes.id = id;
                changes.uuid = std::move(node.uuid);
                // Writing the target list on every update is what moves an action between lists;
                // its id and the links stored under that id stay the same.
                changes.action_list_id = action_list_id;
                changes.kind = std::move(node.type);
                changes.group = std::move(node.group);
                changes.position = position;
                // The outer optional is always set, so a node without settings passes an explicit
                // empty value and not an absent change.
                changes.settings = std::optional<std::optional<std::string>>(std::move(node.settings));
                changes.enabled = node.enabled;
                // The row is addressed by id alone, so an id that names no action is the store's
                // refusal. One that names an action of another list is refused after the update;
                // the caller's transaction rolls the move back.
                auto updated = repositories_.actions->update(connection_, changes);
                // A failed update keeps its own error; only an update that succeeded on an action
                // outside the loaded trees becomes the foreign action error.
                if (updated && !held) return fail(foreign_action(id));
                return updated;
            }
            return repositories_.actions->insert(
                connection_,
                state::NewAction{std::move(node.uuid), action_list_id, std::move(node.type),
                                 std::move(node.group), position, std::move(node.settings), node.enabled});
        }();
        if (!row) return fail(std::move(row.error()));
        domain::Action action = std::move(*row);

        // The action row has to exist by now, because a new child list is linked to the id that
        // the update or insert returned.
        for (auto& [role, children] : node.children) {
            auto child_list = child_list_for(action.id, stored_action, role);
            if (!child_list) return fail(std::move(child_list.error()));
            // Only the child nodes are moved out. The role keys stay in node.children, and the
            // search for stale roles below depends on them.
            auto nested = write(std::move(children), *child_list);
            if (!nested) return fail(std::move(nested.error()));
            action.children.emplace(role, std::move(*nested));
        }

        // An action inserted just now had no links when the forest was loaded, so only stored
        // actions can have stale roles.
        if (stored_action) {
            // Roles the node no longer has lose their link; the lists they named are collected
            // by finish once every list has been written.
            std::vector<std::string> stale_roles;
            for (const state::ActionChildList& link : stored_.links_of(action.id)) {
                if (node.children.contains(link.role)) continue;
                // Two stored links may share one role, and the delete takes role names, so each
                // name is listed once.
                if (std::find(stale_roles.begin(), stale_roles.end(), link.role) == stale_roles.end())
                    stale_roles.push_back(link.role);
            }
            if (!stale_roles.empty()) {
                auto deleted = repositories_.child_lists->delete_by_action_and_roles(connection_, action.id,
                                                                                     stale_roles);
                if (!deleted) return fail(std::move(deleted.error()));
            }
        }
        saved.push_back(std::move(action));
    }
    return saved;
}

// Gives the list that plays a role below an action. A stored action reuses its first link with
// that role, the same one assemble reads, so the list keeps its id and its actions can be updated
// in place. Otherwise a new list is created and linked.
Result<std::int32_t, domain::DomainError> ActionTreeWriter::child_list_for(std::int32_t action_id,
                                                                           bool stored_action,
                                                                           const std::string& role) {
    if (stored_action) {
        for (const state::ActionChildList& link : stored_.links_of(action_id)) {
            if (link.role == role) return link.action_list_id;
        }
    }
    // The list comes before the link because the link row needs the new list's id.
    auto list = repositories_.lists->insert(connection_);
    if (!list) return fail(std::move(list.error()));
    auto link = repositories_.child_lists->insert(connection_, action_id, list->id, role);
    if (!link) return fail(std::move(link.error()));
    return list->id;
}

// Must follow the last write, since anything not yet written looks abandoned. With root 1, stored
// lists {1, 2, 3} and written lists {1, 2}, list 3 is deleted as an orphan, and an unclaimed
// action read from list 2 is deleted by itself.
Result<void, domain::DomainError> ActionTreeWriter::finish() {
    std::vector<std::int32_t> orphan_lists;
    // Lists nested below an orphan were loaded too, so each of them is tested here separately and
    // kept if a write reached it.
    for (const std::int32_t list_id : stored_.lists()) {
        if (!stored_.roots().contains(list_id) && !written_lists_.contains(list_id))
            orphan_lists.push_back(list_id);
    }
    // The ids come from an unordered set; sorting makes the order of the delete predictable.
    std::sort(orphan_lists.begin(), orphan_lists.end());
    // Actions inside an orphaned list go with it; those inside an untouched root go with their
    // owner.
    std::vector<std::int32_t> leftover_actions;
    for (const std::int32_t action_id : stored_.action_ids()) {
        // list_of gives the list the action was in when loaded, not its present one. That is right
        // here because an unclaimed action was not moved by any write.
        if (!claimed_actions_.contains(action_id) && written_lists_.contains(stored_.list_of(action_id)))
            leftover_actions.push_back(action_id);
    }
    if (!orphan_lists.empty()) {
        auto deleted = repositories_.lists->delete_many(connection_, orphan_lists);
        if (!deleted) return fail(std::move(deleted.error()));
    }
    if (!leftover_actions.empty()) {
        auto deleted = repositories_.actions->delete_many(connection_, leftover_actions);
        if (!deleted) return fail(std::move(deleted.error()));
    }
    return {};
}

// Free operations.

Result<std::vector<domain::Action>, domain::DomainError> load_action_tree(
    const ActionTreeRepositories& repositories, state::Connection& connection, std::int32_t action_list_id) {
    StoredActionForest forest;
    if (auto loaded = forest.load(repositories, connection, {action_list_id}); !loaded)
        return fail(std::move(loaded.error()));
    return forest.assemble(action_list_id);
}

Result<std::vector<domain::Action>, domain::DomainError> insert_action_tree(
    const ActionTreeRepositories& repositories, state::Connection& connection,
    std::vector<SetActionDto> actions, std::int32_t action_list_id) {
    ActionTreeWriter writer(repositories, connection);
    // Without this load the writer would know no stored actions, and every input node with an id
    // would be refused as foreign.
    if (auto loaded = writer.load({action_list_id}); !loaded) return fail(std::move(loaded.error()));
    auto saved = writer.write(std::move(actions), action_list_id);
    if (!saved) return fail(std::move(saved.error()));
    if (auto finished = writer.finish(); !finished) return fail(std::move(finished.error()));
    return saved;
}

Result<void, domain::DomainError> delete_action_lists(const ActionTreeRepositories& repositories,
                                                      state::Connection& connection,
                                                      const std::vector<std::int32_t>& root_lists) {
    // With no roots the call succeeds without touching the database.
    if (root_lists.empty()) return {};
    StoredActionForest forest;
    if (auto loaded = forest.load(repositories, connection, root_lists); !loaded)
        return fail(std::move(loaded.error()));
    // The loaded set contains the roots as well as everything below them. The tree is never
    // assembled, so lists that link in a circle can still be deleted.
    std::vector<std::int32_t> lists(forest.lists().begin(), forest.lists().end());
    std::sort(lists.begin(), lists.end());
    auto deleted = repositories.lists->delete_many(connection, lists);
    if (!deleted) return fail(std::move(deleted.error()));
    return {};
}

// The id is left unset, which makes the writer insert a new row where it would otherwise update
// the source action. Children go through the vector overload, so every nested action gets its own
// uuid as well.
SetActionDto copy_action_input(const domain::Action& action) {
    SetActionDto copy;
    copy.uuid = new_uuid_v4();
    copy.type = action.kind;
    copy.group = action.group;
    for (const auto& [role, children] : action.children)
        copy.children.emplace(role, copy_action_input(children));
    copy.enabled = action.enabled;
    copy.settings = action.settings;
    return copy;
}

std::vector<SetActionDto> copy_action_input(const std::vector<domain::Action>& actions) {
    std::vector<SetActionDto> copies;
    copies.reserve(actions.size());
    for (const domain::Action& action : actions) copies.push_back(copy_action_input(action));
    return copies;
}

// Parses the settings, replaces each top-level "value" string found among the renames, and
// serialises the whole document again. Unparsable text or a document that is not an object gives
// nothing, so the caller keeps the settings it has.
std::optional<std::string> retarget_change_state(std::string_view group, std::string_view type,
                                                 const std::optional<std::string>& settings,
                                                 const StateRenames& renames) {
    if (group != "system" || type != "change-state" || !settings || renames.empty()) return std::nullopt;
    json::ReadOptions options;
    // Repeated members survive the round trip, and the loop below retargets each "value" among
    // them.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto document = json::parse(*settings, options);
    if (!document || !document->is_object()) return std::nullopt;
    bool changed = false;
    for (json::Member& member : document->if_object()->members) {
        const std::string* uuid = member.value.if_string();
        if (member.key != "value" || uuid == nullptr) continue;
        if (const auto found = renames.find(*uuid); found != renames.end()) {
            // This overwrites the string that uuid points to, so uuid must not be read afterwards.
            // The replacement comes from the map and is unaffected.
            member.value = json::Value(found->second);
            changed = true;
        }
    }
    // Without a match the caller keeps the original text, which is then not rewritten for nothing.
    if (!changed) return std::nullopt;
    return json::write(*document);
}

namespace {

// Where a renamed state's uuid stands in a settings text, and what replaces it.
struct RenamedSpan {
    // Byte offsets into the settings text, with end one past the last byte. The range takes in the
    // quotes, because the replacement is written as a complete JSON string.
    std::size_t start = 0;
    std::size_t end = 0;
    // Points into the renames map, so a span is usable only while that map is alive and unchanged.
    const std::string* uuid = nullptr;
};

// A string at the cursor; `span` is set when it is a renamed uuid.
bool scan_text(json::PullReader& in, const StateRenames& renames, std::optional<RenamedSpan>& span) {
    // Taken before the string is read, so that the span begins at the string and not after it.
    const std::size_t start = in.offset();
    std::string text;
    if (!in.read_string(text)) return false;
    if (const auto found = renames.find(text); found != renames.end())
        span = RenamedSpan{start, in.offset(), &found->second};
    return true;
}

// An operand, {"type": "string", "value": ...} in either order or ["string", ...]: a text value
// that names a renamed state.
bool scan_operand(json::PullReader& in, const StateRenames& renames, std::vector<RenamedSpan>& spans) {
    json::Next next{};
    if (!in.peek(next)) return false;
    std::string tag;
    std::optional<RenamedSpan> value;
    // Reads the tag or the value, and passes over either one when it is not a string. A false
    // result means that the reader failed, not that nothing matched.
    const auto member = [&](bool is_tag) {
        json::Next inner{};
        if (!in.peek(inner)) return false;
        if (inner != json::Next::String) return in.skip_value();
        if (is_tag) return in.read_string(tag);
        // Clears an earlier match, so a later string value counts even when it names no renamed
        // state.
        value.reset();
        return scan_text(in, renames, value);
    };
    if (next == json::Next::Object) {
        if (!in.begin_object()) return false;
        std::string key;
        for (;;) {
            bool more = false;
            if (!in.next_key(more, key)) return false;
            if (!more) break;
            const bool known = key == "type" || key == "value";
            if (!(known ? member(key == "type") : in.skip_value())) return false;
        }
    } else if (next == json::Next::Array) {
        if (!in.begin_array()) return false;
        for (std::size_t index = 0;; ++index) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) break;
            if (!(index < 2 ? member(index == 0) : in.skip_value())) return false;
        }
    } else {
        return in.skip_value();
    }
    // Decided only at the end because an object may give "value" before "type". With a renamed to
    // b, ["string", "a"] adds a span, while the same text under another tag adds none.
    if (tag == "string" && value) spans.push_back(*value);
    return true;
}

// A condition, a predicate or an "and" of conditions, in object or array form.
bool scan_condition(json::PullReader& in, const StateRenames& renames, std::vector<RenamedSpan>& spans) {
    json::Next next{};
    if (!in.peek(next)) return false;
    std::string tag;
    // Matches from the operand and from nested conditions are held apart until the tag is known,
    // since "type" may be the last member of an object.
    std::vector<RenamedSpan> operand;
    std::vector<RenamedSpan> nested;
    const auto conditions = [&] {
        json::Next inner{};
        if (!in.peek(inner)) return false;
        if (inner != json::Next::Array) return in.skip_value();
        if (!in.begin_array()) return false;
        for (;;) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) return true;
            // Nested conditions add their spans one after another, which keeps them in text order.
            if (!scan_condition(in, renames, nested)) return false;
        }
    };
    const auto read_tag = [&] {
        json::Next inner{};
        if (!in.peek(inner)) return false;
        if (inner != json::Next::String) return in.skip_value();
        return in.read_string(tag);
    };
    if (next == json::Next::Object) {
        if (!in.begin_object()) return false;
        std::string key;
        for (;;) {
            bool more = false;
            if (!in.next_key(more, key)) return false;
            if (!more) break;
            bool read = false;
            if (key == "type") {
                read = read_tag();
            } else if (key == "operand") {
                // A repeated "operand" replaces the earlier one, so its spans are dropped before
                // the new one is scanned; "conditions" below works the same way.
                operand.clear();
                read = scan_operand(in, renames, operand);
            } else if (key == "conditions") {
                nested.clear();
                read = conditions();
            } else {
                read = in.skip_value();
            }
            if (!read) return false;
        }
    } else if (next == json::Next::Array) {
        if (!in.begin_array()) return false;
        // In array form the tag at index 0 decides what later positions mean: "and" has its
        // conditions at index 1 and "predicate" has its operand at index 3. Other positions are
        // skipped.
        for (std::size_t index = 0;; ++index) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) break;
            bool read = false;
            if (index == 0) {
                read = read_tag();
            } else if (index == 1 && tag == "and") {
                read = conditions();
            } else if (index == 3 && tag == "predicate") {
                read = scan_operand(in, renames, operand);
            } else {
                read = in.skip_value();
            }
            if (!read) return false;
        }
    } else {
        return in.skip_value();
    }
    // The tag picks one of the two collections and the other is discarded; an unknown tag yields
    // no spans. The conditional produces a temporary copy, which the reference keeps alive until
    // the end of the function.
    const auto& found = tag == "predicate" ? operand : tag == "and" ? nested : std::vector<RenamedSpan>{};
    spans.insert(spans.end(), found.begin(), found.end());
    return true;
}

}  // namespace

std::optional<std::string> retarget_condition_states(std::string_view group, std::string_view type,
                                                     const std::optional<std::string>& settings,
                                                     const StateRenames& renames) {
    // The renames are tested here too, so settings are not scanned when there is nothing to
    // replace.
    if (group != "system" || type != "if-else" || !settings || renames.empty()) return std::nullopt;
    const std::string& text = *settings;
    json::PullReader in(text);
    std::vector<RenamedSpan> spans;
    if (!in.begin_object()) return std::nullopt;
    std::string key;
    for (;;) {
        bool more = false;
        if (!in.next_key(more, key)) return std::nullopt;
        if (!more) break;
        if (key == "condition") {
            // Of a repeated member the last one counts.
            spans.clear();
            if (!scan_condition(in, renames, spans)) return std::nullopt;
        } else if (!in.skip_value()) {
            return std::nullopt;
        }
    }
    // Spans count only once the reader has accepted the text to its end; a failure after the
    // condition discards them all.
    if (!in.finish() || spans.empty()) return std::nullopt;
    std::string out;
    // The offset of the first byte of the old text that has not been copied yet.
    std::size_t copied = 0;
    // Relies on spans in ascending order without overlap, or the subtraction would wrap around.
    // For spans 10 to 13 and 20 to 23 it copies bytes 0 to 9, the first uuid, bytes 13 to 19 and
    // the second uuid; the tail from 23 follows after the loop.
    for (const RenamedSpan& span : spans) {
        out.append(text, copied, span.start - copied);
        json::append_string(out, *span.uuid);
        copied = span.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Edits the inputs in place, and an action neither function matches keeps its settings. Each text
// is looked up once, so with renames a to b and b to c, an "a" becomes "b" and goes no further; a
// second run would change it again.
void retarget_change_states(std::vector<SetActionDto>& actions, const StateRenames& renames) {
    for (SetActionDto& action : actions) {
        if (auto settings = retarget_change_state(action.group, action.type, action.settings, renames))
            action.settings = std::move(*settings);
        else if (auto tested = retarget_condition_states(action.group, action.type, action.settings, renames))
            action.settings = std::move(*tested);
        // Children are visited whatever the parent's kind, because any action may hold nested
        // lists.
        for (auto& [role, children] : action.children) retarget_change_states(children, renames);
    }
}

}  // namespace quorvane::application
