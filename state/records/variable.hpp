/*
 * Carries a variable's row out of the table and, without an id, into it.
 */
#pragma once

// The stored records of the table variable.

#include <cstdint>
#include <string>

#include "domain/variable.hpp"

namespace quorvane::state {

struct StoredVariable {
    std::int32_t id = 0;
    std::string uuid;
    std::string name;
    domain::VariableType type;
    bool persistent = false;
    // May be out of date: an entry for this uuid in VariableValueMap wins.
    domain::VariableValue value;
};

struct NewVariable {
    std::string uuid;
    std::string name;
    domain::VariableType type;
    bool persistent = false;
    domain::VariableValue value;
};

}  // namespace quorvane::state
