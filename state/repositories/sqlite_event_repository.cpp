/*
 * Stores events, their sources and their groups, and assembles full events from two tables. Event
 * reads fetch the event rows first, then load the sources of all those rows with one further
 * statement and join the two in memory. Updates read the changed row back and go through the same
 * join, so they too return an event with its sources. Because this takes more than one statement,
 * callers that need a consistent picture should hold a transaction around the call. Source and
 * group methods send a single statement each.
 */
#include "state/repositories/sqlite_event_repository.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

using detail::infrastructure;

// Takes both arguments by value so that the strings and the source list can be moved, not copied.
// The fields are assigned one by one, so a column added to the row must be added here as well, or
// it keeps its default without any warning.
StoredEvent to_stored_event(sql::EventRow row, std::vector<EventSource> sources) {
    StoredEvent event;
    event.id = row.id;
    event.action_list_id = row.action_list_id;
    event.item_id = row.item_id;
    event.event_group_id = row.event_group_id;
    event.queue_id = row.queue_id;
    event.name = std::move(row.name);
    event.enabled = row.enabled;
    event.settings = std::move(row.settings);
    event.sources = std::move(sources);
    return event;
}

// Attaches every event's sources with one statement for all of them; none when there are no
// events.
RepositoryResult<std::vector<StoredEvent>> load_sources_for_events(Connection& connection,
                                                                   std::vector<sql::EventRow> rows) {
    std::vector<StoredEvent> events;
    // Besides saving a statement, this keeps an empty id list from reaching the query below.
    if (rows.empty()) return events;

    // Collected before the rows are moved from, and in row order; a repeated id is passed on as it
    // is.
    std::vector<std::int32_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    auto sources =
        sql::fetch_all(connection, sql::event_sources::list_by_events(ids), sql::decode_event_source_row);
    // A failure here discards the event rows already read, so a caller never gets events that
    // merely look as if they had no sources.
    if (!sources) return fail(infrastructure(sources.error()));

    // Groups the sources by event in one pass. Sources a, b and c belonging to events 3, 5 and 3
    // become 3: a, c and 5: b. Each event's sources stay in the order the statement returned them.
    std::unordered_map<std::int32_t, std::vector<EventSource>> sources_by_event;
    for (auto& source : *sources) {
        // The key is copied out first, so it is never read from a source that is being moved.
        const std::int32_t event_id = source.event_id;
        sources_by_event[event_id].push_back(std::move(source));
    }

    events.reserve(rows.size());
    // Walks the rows and not the map, because the map has no defined order; the events therefore
    // come out in the order of the event query.
    for (auto& row : rows) {
        // Stays empty for an event without sources, which is a normal result and not an error.
        std::vector<EventSource> own;
        // Uses find and not the index operator, which would add an empty entry for each event
        // without sources. After the erase, a second row with the same id finds nothing and
        // carries an empty list.
        if (auto found = sources_by_event.find(row.id); found != sources_by_event.end()) {
            own = std::move(found->second);
            sources_by_event.erase(found);  // an id listed twice still gets its sources once
        }
        // The row's id has been used by this point; nothing may read the row after this move.
        events.push_back(to_stored_event(std::move(row), std::move(own)));
    }
    return events;
}

// Shared path for reads that return several events. It sends two statements, so without a
// surrounding transaction another connection could change the sources between them.
RepositoryResult<std::vector<StoredEvent>> list_with_sources(Connection& connection,
                                                             const sql::Query& query) {
    auto rows = sql::fetch_all(connection, query, sql::decode_event_row);
    if (!rows) return fail(infrastructure(rows.error()));
    return load_sources_for_events(connection, std::move(*rows));
}

// Wraps one row in a vector so that single events use the same join as lists, and the two cannot
// drift apart.
RepositoryResult<StoredEvent> with_sources(Connection& connection, sql::EventRow row) {
    std::vector<sql::EventRow> rows;
    rows.push_back(std::move(row));
    auto events = load_sources_for_events(connection, std::move(rows));
    // This error is already a repository error, so it is forwarded as it is and not wrapped a
    // second time.
    if (!events) return fail(std::move(events.error()));
    // One row in always gives one event out, so the front element exists once the error check has
    // passed.
    return std::move(events->front());
}

// An update that reads its row back; a missing row is an error, not an absent result.
RepositoryResult<StoredEvent> update_with_sources(Connection& connection, const sql::Query& query) {
    // The query has to return the updated row in the columns the event decoder expects, since that
    // row is the only source of the event's fields.
    auto row = sql::fetch_first(connection, query, sql::decode_event_row);
    if (!row) return fail(infrastructure(row.error()));
    return with_sources(connection, std::move(*row));
}

}  // namespace

// Events.

RepositoryResult<std::optional<StoredEvent>> SqliteEventRepository::find_by_id(Connection& connection,
                                                                               std::int32_t id) const {
    // An absent row ends here as an empty optional and the sources are not queried. A row that is
    // found goes on to the lambda, whose own failure becomes the failure of the whole call.
    return detail::lift_optional(
        sql::fetch_optional(connection, sql::events::find_by_id(id), sql::decode_event_row),
        [&](sql::EventRow row) { return with_sources(connection, std::move(row)); });
}

RepositoryResult<std::vector<StoredEvent>> SqliteEventRepository::list_global(Connection& connection) const {
    return list_with_sources(connection, sql::events::list_global());
}

RepositoryResult<std::vector<StoredEvent>> SqliteEventRepository::list_by_item(Connection& connection,
                                                                               std::int32_t item_id) const {
    return list_with_sources(connection, sql::events::list_by_item(item_id));
}

RepositoryResult<std::vector<StoredEvent>> SqliteEventRepository::list_by_source(
    Connection& connection, const std::string& group, const std::string& type) const {
    // Finds the ids of events with a matching source first, then loads those events whole. The
    // result thus holds all sources of each event, not just the ones that matched. The decoder is
    // borrowed from action lists because each row is a single id.
    auto ids = sql::fetch_all(connection, sql::event_sources::event_ids_by_source(group, type),
                              sql::decode_action_list_id_row);
    if (!ids) return fail(infrastructure(ids.error()));
    // No match is a success with an empty list, and returning here avoids an IN list with no ids.
    if (ids->empty()) return std::vector<StoredEvent>();
    // The IN list returns an event once however many of its sources matched.
    return list_with_sources(connection, sql::events::list_by_ids(*ids));
}

RepositoryResult<StoredEvent> SqliteEventRepository::insert(Connection& connection,
                                                            const NewEvent& event) const {
    // The source list is set to empty without a query, since sources are inserted separately and
    // need this event's id. Read the event again after adding them.
    return detail::lift(sql::insert_returning_event(connection, event),
                        [](sql::EventRow row) { return to_stored_event(std::move(row), {}); });
}

RepositoryResult<StoredEvent> SqliteEventRepository::rename(Connection& connection, std::int32_t id,
                                                            const std::string& name) const {
    // The sources are read again after the update, so the returned event can replace a cached
    // copy. An unknown id gives an error.
    return update_with_sources(connection, sql::events::rename(id, name));
}

RepositoryResult<StoredEvent> SqliteEventRepository::update_name_and_settings(
    Connection& connection, std::int32_t id, const std::string& name,
    const std::optional<std::string>& settings) const {
    // Writes name and settings together, so pass the current settings when only the name changes;
    // an empty optional is sent as the new value and does not mean "leave alone".
    return update_with_sources(connection, sql::events::update_name_and_settings(id, name, settings));
}

RepositoryResult<StoredEvent> SqliteEventRepository::set_enabled(Connection& connection, std::int32_t id,
                                                                 bool enabled) const {
    return update_with_sources(connection, sql::events::set_enabled(id, enabled));
}

RepositoryResult<StoredEvent> SqliteEventRepository::set_item(Connection& connection, std::int32_t id,
                                                              std::optional<std::int32_t> item_id) const {
    // An empty optional is passed on as the new value, which detaches the event from its item.
    return update_with_sources(connection, sql::events::set_item(id, item_id));
}

RepositoryResult<StoredEvent> SqliteEventRepository::set_group(
    Connection& connection, std::int32_t id, std::optional<std::int32_t> event_group_id) const {
    return update_with_sources(connection, sql::events::set_group(id, event_group_id));
}

RepositoryResult<StoredEvent> SqliteEventRepository::set_queue(Connection& connection, std::int32_t id,
                                                               std::optional<std::int32_t> queue_id) const {
    return update_with_sources(connection, sql::events::set_queue(id, queue_id));
}

RepositoryResult<std::vector<StoredEvent>> SqliteEventRepository::list_by_group(
    Connection& connection, std::int32_t event_group_id) const {
    return list_with_sources(connection, sql::events::list_by_group(event_group_id));
}

RepositoryResult<std::vector<QueueEventCount>> SqliteEventRepository::count_by_queue(
    Connection& connection) const {
    // The counting is done by the statement, so no event rows or sources are loaded.
    return detail::lift(
        sql::fetch_all(connection, sql::events::count_by_queue(), sql::decode_queue_event_count_row));
}

RepositoryStatus SqliteEventRepository::delete_many(Connection& connection,
                                                    const std::vector<std::int32_t>& ids) const {
    // The status holds no count, so ids that match nothing go unnoticed. The vector is passed on
    // as given.
    return detail::status(sql::execute_query(connection, sql::events::delete_many(ids)));
}

// Event sources.

RepositoryResult<std::vector<EventSource>> SqliteEventSourceRepository::list_by_event(
    Connection& connection, std::int32_t event_id) const {
    // Uses the same decoder as the bulk load above, so both statements must return the same
    // columns.
    return detail::lift(sql::fetch_all(connection, sql::event_sources::list_by_event(event_id),
                                       sql::decode_event_source_row));
}

RepositoryResult<EventSource> SqliteEventSourceRepository::insert(Connection& connection,
                                                                  const NewEventSource& source) const {
    return detail::lift(sql::insert_returning_event_source(connection, source));
}

RepositoryResult<EventSource> SqliteEventSourceRepository::update(
    Connection& connection, std::int32_t id, const std::string& group, const std::string& type,
    const std::optional<std::string>& settings) const {
    // Replaces group, type and settings together and reads the source back. An unknown id is an
    // error, and the event it belongs to cannot be changed here.
    return detail::lift(sql::fetch_first(connection, sql::event_sources::update(id, group, type, settings),
                                         sql::decode_event_source_row));
}

RepositoryStatus SqliteEventSourceRepository::delete_(Connection& connection, std::int32_t id) const {
    // Takes the id of the source itself, while the method below takes the id of the event; both
    // are plain integers, so a mix-up compiles.
    return detail::status(sql::execute_query(connection, sql::event_sources::delete_(id)));
}

RepositoryStatus SqliteEventSourceRepository::delete_by_event(Connection& connection,
                                                              std::int32_t event_id) const {
    return detail::status(sql::execute_query(connection, sql::event_sources::delete_by_event(event_id)));
}

// Event groups.

RepositoryResult<std::vector<EventGroup>> SqliteEventGroupRepository::list(Connection& connection) const {
    return detail::lift(sql::fetch_all(connection, sql::event_groups::list(), sql::decode_event_group_row));
}

RepositoryResult<std::optional<EventGroup>> SqliteEventGroupRepository::find_by_id(Connection& connection,
                                                                                   std::int32_t id) const {
    return detail::lift(
        sql::fetch_optional(connection, sql::event_groups::find_by_id(id), sql::decode_event_group_row));
}

RepositoryResult<EventGroup> SqliteEventGroupRepository::insert(Connection& connection,
                                                                const std::string& name) const {
    // The fixed true makes a new group start out enabled. To create a disabled one, insert it and
    // then call set_enabled.
    return detail::lift(sql::insert_returning_event_group(connection, name, true));
}

RepositoryResult<EventGroup> SqliteEventGroupRepository::rename(Connection& connection, std::int32_t id,
                                                                const std::string& name) const {
    // The first-row fetch makes an unknown group an error, as it does for the event updates.
    return detail::lift(
        sql::fetch_first(connection, sql::event_groups::rename(id, name), sql::decode_event_group_row));
}

RepositoryResult<EventGroup> SqliteEventGroupRepository::set_enabled(Connection& connection, std::int32_t id,
                                                                     bool enabled) const {
    // Changes only the group's own flag and sends no statement for its events, whose enabled flags
    // are separate.
    return detail::lift(sql::fetch_first(connection, sql::event_groups::set_enabled(id, enabled),
                                         sql::decode_event_group_row));
}

RepositoryStatus SqliteEventGroupRepository::delete_(Connection& connection, std::int32_t id) const {
    // Reports no count, so deleting an unknown group looks the same as deleting an existing one.
    return detail::status(sql::execute_query(connection, sql::event_groups::delete_(id)));
}

}  // namespace quorvane::state
