/*
 * Both writes go through modify, so on a poisoned map they change nothing and return the error;
 * poisoned takes the lock shared, so it waits for a running change to end.
 */
#include "state/ports/variable_service.hpp"

namespace quorvane::state {

Result<void, domain::DomainError> VariableValueMap::set_variable_value(const std::string& uuid,
                                                                       domain::VariableValue value) {
    return modify([&](Map& values) { values.insert_or_assign(uuid, std::move(value)); });
}

Result<void, domain::DomainError> VariableValueMap::remove_variable_value(const std::string& uuid) {
    // Erasing an absent uuid changes nothing and still succeeds.
    return modify([&](Map& values) { values.erase(uuid); });
}

bool VariableValueMap::poisoned() const {
    std::shared_lock lock(mutex_);
    return poisoned_;
}

domain::DomainError VariableValueMap::poisoned_error() {
    return domain::DomainError::infrastructure(
        "variable lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace quorvane::state
