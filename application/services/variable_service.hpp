#pragma once

// The variable service: every change to a variable passes through it. Besides the rows it keeps
// each variable's current value in memory; a run that sets a non-persistent variable changes only
// that value, so it lasts until the application exits. Reads prefer the in-memory value.
//
// One instance is shared behind its async lock (LockedVariableService); the set-variable step and
// the variables value source hold that lock for the whole of their use of the service. Lock
// order: the service lock, then the writer lock, then the value map's lock.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/ports/event_broadcaster.hpp"
#include "domain/error.hpp"
#include "domain/variable.hpp"
#include "kit/async/async_mutex.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"

namespace quorvane::state {
class VariableRepository;
}

namespace quorvane::application {

// Current values by variable uuid, behind a reader-writer lock held only for one map access. A
// holder that throws in the middle of a change poisons the lock for good: every later use fails
// with the poisoned error.
class VariableValueMap {
public:
    using Map = std::unordered_map<std::string, domain::VariableValue>;

    // Inserts or replaces the entry of one uuid.
    [[nodiscard]] Result<void, domain::DomainError> set_variable_value(const std::string& uuid,
                                                                       domain::VariableValue value);
    [[nodiscard]] Result<void, domain::DomainError> remove_variable_value(const std::string& uuid);
    // The record with the entry's value when the map has one for its uuid, else unchanged.
    [[nodiscard]] Result<VariableRecord, domain::DomainError> with_current_value(VariableRecord record) const;

    // Runs `reader(const Map&)` under the read lock and gives its result.
    template <typename Reader>
    [[nodiscard]] auto read(Reader&& reader) const
        -> Result<std::invoke_result_t<Reader&, const Map&>, domain::DomainError> {
        std::shared_lock lock(mutex_);
        if (poisoned_) return fail(poisoned_error());
        if constexpr (std::is_void_v<std::invoke_result_t<Reader&, const Map&>>) {
            reader(std::as_const(values_));
            return {};
        } else {
            return reader(std::as_const(values_));
        }
    }

    // Runs `writer(Map&)` under the write lock; an exception leaving it poisons the lock and is
    // passed on.
    template <typename Writer>
    [[nodiscard]] Result<void, domain::DomainError> modify(Writer&& writer) {
        std::unique_lock lock(mutex_);
        if (poisoned_) return fail(poisoned_error());
        try {
            writer(values_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return {};
    }

    [[nodiscard]] bool poisoned() const;

    // Infrastructure: "variable lock poisoned: poisoned lock: another task failed inside".
    [[nodiscard]] static domain::DomainError poisoned_error();

private:
    mutable std::shared_mutex mutex_;
    bool poisoned_ = false;
    Map values_;
};

class VariableService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    VariableService(std::shared_ptr<const state::VariableRepository> repository, state::Database database,
                    Notifier notifier);
    VariableService(const VariableService&) = delete;
    VariableService& operator=(const VariableService&) = delete;

    // Every variable in name order, each with its current value. Reads a pooled connection only.
    [[nodiscard]] Result<std::vector<domain::Variable>, domain::DomainError> list_variables() const;

    // A new variable with the empty text, 0 or false as its value, by type.
    [[nodiscard]] Outcome<domain::Variable> create_variable(std::string name, domain::VariableType type,
                                                            bool persistent);
    // The editor's edit: name, value and flag; the type never changes. The value is checked
    // before the name's uniqueness.
    [[nodiscard]] Outcome<domain::Variable> update_variable(std::string uuid, std::string name,
                                                            domain::VariableValue value, bool persistent);
    // A run's set: writes the row only for a persistent variable, always the in-memory value.
    [[nodiscard]] Outcome<domain::Variable> set_value(std::string uuid, domain::VariableValue value);
    [[nodiscard]] Outcome<void> delete_variable(std::string uuid);

    [[nodiscard]] const std::shared_ptr<const state::VariableRepository>& repository() const {
        return repository_;
    }
    [[nodiscard]] const state::Database& database() const { return database_; }
    [[nodiscard]] VariableValueMap& values() { return values_; }
    [[nodiscard]] const VariableValueMap& values() const { return values_; }

private:
    std::shared_ptr<const state::VariableRepository> repository_;
    state::Database database_;
    Notifier notifier_;
    VariableValueMap values_;
};

// The one shared variable service with the async lock its users hold across a whole use.
struct LockedVariableService {
    template <typename... Args>
    explicit LockedVariableService(Args&&... args) : service(std::forward<Args>(args)...) {}

    async::AsyncMutex lock;
    VariableService service;
};

}  // namespace quorvane::application
