#pragma once

// What every repository shares: the connection it is handed and the shape of its results.
// Repositories open no transaction and take no lock; the caller decides whether the connection
// is a pooled reader or the writer inside its transaction. An operation whose natural name is the
// keyword delete is spelled delete_.

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::state {

class Connection;

// A repository operation's outcome: its value, or the DomainError that ended it.
template <typename T>
using RepositoryResult = Result<T, domain::DomainError>;

// An operation that gives nothing back on success.
using RepositoryStatus = Result<void, domain::DomainError>;

}  // namespace quorvane::state
