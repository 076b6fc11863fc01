#pragma once

// Shared by the SQLite repositories: how a failure of the query layer becomes a DomainError.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state::detail {

// Every query-layer failure that the operation does not treat specially.
[[nodiscard]] inline domain::DomainError infrastructure(const QueryError& error) {
    return error.to_domain();
}

// The outcome of a statement that changes rows, when the count does not matter.
[[nodiscard]] inline RepositoryStatus status(Result<std::int64_t, QueryError> changed) {
    if (!changed) return fail(infrastructure(changed.error()));
    return {};
}

// The query layer's result with its failure as Infrastructure.
template <typename T>
[[nodiscard]] RepositoryResult<T> lift(Result<T, QueryError> result) {
    if (!result) return fail(infrastructure(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// As lift, converting the value.
template <typename T, typename Convert>
[[nodiscard]] auto lift(Result<T, QueryError> result, Convert convert)
    -> RepositoryResult<std::invoke_result_t<Convert, T&&>> {
    if (!result) return fail(infrastructure(result.error()));
    return convert(std::move(*result));
}

// As lift for a lookup of one row, converting a present value.
template <typename T, typename Convert>
[[nodiscard]] auto lift_optional(Result<std::optional<T>, QueryError> result, Convert convert)
    -> RepositoryResult<std::optional<std::invoke_result_t<Convert, T&&>>> {
    using Value = std::invoke_result_t<Convert, T&&>;
    if (!result) return fail(infrastructure(result.error()));
    if (!*result) return std::optional<Value>();
    return std::optional<Value>(convert(std::move(**result)));
}

// As lift for a list, converting every element in order.
template <typename T, typename Convert>
[[nodiscard]] auto lift_all(Result<std::vector<T>, QueryError> result, Convert convert)
    -> RepositoryResult<std::vector<std::invoke_result_t<Convert, T&&>>> {
    using Value = std::invoke_result_t<Convert, T&&>;
    if (!result) return fail(infrastructure(result.error()));
    std::vector<Value> values;
    values.reserve(result->size());
    for (auto& row : *result) values.push_back(convert(std::move(row)));
    return values;
}

// The identity conversion, for rows that already are the stored record.
struct Same {
    template <typename T>
    T operator()(T&& value) const {
        return std::forward<T>(value);
    }
};

}  // namespace quorvane::state::detail
