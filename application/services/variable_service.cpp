/*
 * Keeps a live value per variable in memory on top of the rows in the database, and tells
 * listeners about each change. Reads take the stored rows and overlay the live value where the map
 * has one. Each mutation runs in the same order: checks and row changes inside one writer
 * transaction, then the in-memory map, then the broadcast, with an early return as soon as a step
 * fails. So a refused change reaches neither the map nor the listeners. A variable that is not
 * persistent has a row too, but setting its value touches only the map.
 */
#include "application/services/variable_service.hpp"

#include <algorithm>
#include <optional>

#include "application/variable_views.hpp"
#include "kit/uuid.hpp"
#include "state/repositories/name_folding.hpp"
#include "state/repositories/variable_repository.hpp"

namespace quorvane::application {

using domain::DomainError;

// ---- VariableValueMap -------------------------------------------------------------------------

Result<void, DomainError> VariableValueMap::set_variable_value(const std::string& uuid,
                                                               domain::VariableValue value) {
    // Assigns over an existing entry; a plain insert would keep the old value for a uuid already
    // in the map.
    return modify([&](Map& values) { values.insert_or_assign(uuid, std::move(value)); });
}

Result<void, DomainError> VariableValueMap::remove_variable_value(const std::string& uuid) {
    // Erasing a uuid that has no entry does nothing and is not an error, so a variable whose value
    // was never put in the map can be deleted too.
    return modify([&](Map& values) { values.erase(uuid); });
}

// Two layers come back from the read: the outer result tells whether the map could be read, the
// inner optional whether it has an entry. Without an entry the record keeps its stored value.
Result<VariableRecord, DomainError> VariableValueMap::with_current_value(VariableRecord record) const {
    auto current = read([&](const Map& values) -> std::optional<domain::VariableValue> {
        if (const auto entry = values.find(record.uuid); entry != values.end()) return entry->second;
        return std::nullopt;
    });
    if (!current) return fail(std::move(current.error()));
    if (*current) return with_variable_value(std::move(record), std::move(**current));
    return record;
}

bool VariableValueMap::poisoned() const {
    std::shared_lock lock(mutex_);
    return poisoned_;
}

DomainError VariableValueMap::poisoned_error() {
    return DomainError::infrastructure("variable lock poisoned: poisoned lock: another task failed inside");
}

// ---- VariableService --------------------------------------------------------------------------

namespace {

// String leaves the switch by its break and takes the final return, so the function returns a
// value on every path.
domain::VariableValue initial_value(domain::VariableType type) {
    switch (type) {
        case domain::VariableType::Number: return domain::VariableValue::number(0.0);
        case domain::VariableType::Boolean: return domain::VariableValue::boolean(false);
        case domain::VariableType::String: break;
    }
    return domain::VariableValue::string("");
}

DomainError not_found(const std::string& uuid) { return DomainError(DomainError::VariableNotFound{uuid}); }

}  // namespace

VariableService::VariableService(std::shared_ptr<const state::VariableRepository> repository,
                                 state::Database database, Notifier notifier)
    : repository_(std::move(repository)), database_(std::move(database)), notifier_(std::move(notifier)) {}

// Fails as a whole when a single record cannot be overlaid; no partial list is returned.
Result<std::vector<domain::Variable>, DomainError> VariableService::list_variables() const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection.error()));
    auto records = repository_->list(connection->connection());
    if (!records) return fail(std::move(records.error()));

    std::vector<domain::Variable> views;
    views.reserve(records->size());
    for (auto& record : *records) {
        auto current = values_.with_current_value(std::move(record));
        if (!current) return fail(std::move(current.error()));
        views.push_back(to_variable_view(std::move(*current)));
    }
    // The store orders by the raw bytes; the editor lists names ignoring letter case.
    std::vector<std::pair<std::string, domain::Variable>> keyed;
    keyed.reserve(views.size());
    // The key is computed once per name instead of in every comparison. Moving the view in the
    // same call is sound because the pair is built only after both arguments are evaluated, so the
    // name is still intact when it is folded.
    for (domain::Variable& view : views) keyed.emplace_back(state::full_lower_case(view.name), std::move(view));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
        // Names with equal keys are ordered by their raw text: "beta", "alpha", "Alpha" come out
        // as "Alpha", "alpha", "beta", since 'A' sorts before 'a'.
        if (left.first != right.first) return left.first < right.first;
        return left.second.name < right.second.name;
    });
    views.clear();
    for (auto& [key, view] : keyed) views.push_back(std::move(view));
    return views;
}

VariableService::Outcome<domain::Variable> VariableService::create_variable(std::string name,
                                                                            domain::VariableType type,
                                                                            bool persistent) {
    auto trimmed = validate_name(name);
    if (!trimmed) co_return fail(std::move(trimmed.error()));

    // The lookup and the insert share one writer transaction, so no other writer can take the name
    // between them. Both use the validated name, not the raw argument.
    auto created = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<VariableRecord, DomainError> {
            auto existing = repository_->find_by_name(connection, *trimmed);
            if (!existing) return fail(std::move(existing.error()));
            if (*existing) return fail(DomainError(DomainError::VariableNameConflict{*trimmed}));
            return repository_->insert(
                connection, state::NewVariable{new_uuid_v4(), *trimmed, type, persistent, initial_value(type)});
        });
    if (!created) co_return fail(std::move(created.error()));

    if (auto stored = values_.set_variable_value(created->uuid, created->value); !stored) {
        co_return fail(std::move(stored.error()));
    }
    co_await notifier_.broadcast_variable_update(*created);
    co_return to_variable_view(std::move(*created));
}

// The variable's type cannot be changed here: the new value is checked against the type in the
// row. Arguments are taken by value so that they live in the coroutine across its suspension.
VariableService::Outcome<domain::Variable> VariableService::update_variable(std::string uuid, std::string name,
                                                                            domain::VariableValue value,
                                                                            bool persistent) {
    auto trimmed = validate_name(name);
    if (!trimmed) co_return fail(std::move(trimmed.error()));

    auto updated = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<VariableRecord, DomainError> {
            auto variable = repository_->find_by_uuid(connection, uuid);
            if (!variable) return fail(std::move(variable.error()));
            if (!*variable) return fail(not_found(uuid));
            if (auto checked = value.check_type((*variable)->type); !checked) return fail(std::move(checked.error()));
            auto holder = repository_->find_by_name(connection, *trimmed);
            if (!holder) return fail(std::move(holder.error()));
            // Keeping the name finds the variable itself, so ids are compared: for variable 7 a
            // holder with id 7 passes, while one with id 9 is a conflict.
            if (*holder && (*holder)->id != (*variable)->id) {
                return fail(DomainError(DomainError::VariableNameConflict{*trimmed}));
            }
            return repository_->update(connection, (*variable)->id, *trimmed, value, persistent);
        });
    if (!updated) co_return fail(std::move(updated.error()));

    if (auto stored = values_.set_variable_value(uuid, updated->value); !stored) {
        co_return fail(std::move(stored.error()));
    }
    co_await notifier_.broadcast_variable_update(*updated);
    co_return to_variable_view(std::move(*updated));
}

VariableService::Outcome<domain::Variable> VariableService::set_value(std::string uuid,
                                                                      domain::VariableValue value) {
    auto found = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<VariableRecord, DomainError> {
            auto variable = repository_->find_by_uuid(connection, uuid);
            if (!variable) return fail(std::move(variable.error()));
            if (!*variable) return fail(not_found(uuid));
            if (auto checked = value.check_type((*variable)->type); !checked) return fail(std::move(checked.error()));
            // Only a persistent variable gets its row rewritten, with its present name and flag
            // passed back so that just the value changes. For others the transaction serves the
            // lookup and the type check.
            if ((*variable)->persistent) {
                auto written = repository_->update(connection, (*variable)->id, (*variable)->name, value, true);
                if (!written) return fail(std::move(written.error()));
            }
            // This is the record as read before the update, so it still carries the old value.
            return std::move(**variable);
        });
    if (!found) co_return fail(std::move(found.error()));

    // The value is copied here because the next statement moves it.
    if (auto stored = values_.set_variable_value(uuid, value); !stored) co_return fail(std::move(stored.error()));
    // Puts the new value into the old record: with 1 stored and 5 being set, the record arrives
    // with 1 and is announced with 5.
    auto announced = with_variable_value(std::move(*found), std::move(value));
    co_await notifier_.broadcast_variable_update(announced);
    co_return to_variable_view(std::move(announced));
}

VariableService::Outcome<void> VariableService::delete_variable(std::string uuid) {
    auto deleted = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<void, DomainError> {
            auto variable = repository_->find_by_uuid(connection, uuid);
            if (!variable) return fail(std::move(variable.error()));
            // Looking the row up first lets an unknown uuid be reported as not found before the
            // delete is tried.
            if (!*variable) return fail(not_found(uuid));
            return repository_->delete_by_uuid(connection, uuid);
        });
    if (!deleted) co_return fail(std::move(deleted.error()));

    // Runs only once the row is gone, so a failed delete leaves the live value in place.
    if (auto removed = values_.remove_variable_value(uuid); !removed) co_return fail(std::move(removed.error()));
    co_await notifier_.broadcast_variable_deletion(uuid);
    co_return Result<void, DomainError>();
}

}  // namespace quorvane::application
