#pragma once

// The part of the variable service that the database layer reads: its repository, its pool and
// the in-memory map of current values, which wins over a variable's stored value.

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "domain/error.hpp"
#include "domain/variable.hpp"
#include "kit/result.hpp"
#include "state/db/pool.hpp"

namespace quorvane::state {

class VariableRepository;

// Current values by variable uuid, behind a reader-writer lock. A holder that throws in the
// middle of a change poisons the lock for good: every later use fails with the poisoned error.
class VariableValueMap {
public:
    using Map = std::unordered_map<std::string, domain::VariableValue>;

    // Inserts or replaces the entry of one uuid.
    [[nodiscard]] Result<void, domain::DomainError> set_variable_value(const std::string& uuid,
                                                                       domain::VariableValue value);
    [[nodiscard]] Result<void, domain::DomainError> remove_variable_value(const std::string& uuid);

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

// The variable service's record: what it reads the table with, and its current values.
struct VariableServiceRecord {
    std::shared_ptr<const VariableRepository> repository;
    ConnectionPool pool;
    VariableValueMap values;
};

}  // namespace quorvane::state
