#pragma once

// Shared by the SQLite repositories: how a failure of the query layer becomes a DomainError.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/repositories/name_folding.hpp"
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

// The number of rows a statement changed.
[[nodiscard]] inline RepositoryResult<std::uint64_t> changed_count(Result<std::int64_t, QueryError> changed) {
    if (!changed) return fail(infrastructure(changed.error()));
    return static_cast<std::uint64_t>(*changed);
}

// Whether a statement changed any row.
[[nodiscard]] inline RepositoryResult<bool> changed_any(Result<std::int64_t, QueryError> changed) {
    if (!changed) return fail(infrastructure(changed.error()));
    return *changed > 0;
}

// A conversion may fail itself by returning a RepositoryResult: the lifts below pass that failure
// on and give the value inside.
template <typename R>
struct Converted {
    using type = R;
    static constexpr bool fallible = false;
};
template <typename V>
struct Converted<RepositoryResult<V>> {
    using type = V;
    static constexpr bool fallible = true;
};
template <typename Convert, typename T>
using ConvertedOf = Converted<std::invoke_result_t<Convert, T&&>>;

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
    -> RepositoryResult<typename ConvertedOf<Convert, T>::type> {
    if (!result) return fail(infrastructure(result.error()));
    return convert(std::move(*result));
}

// As lift for a write that reads its row back, where a missing row is the operation's own
// not-found error.
template <typename T, typename Convert>
[[nodiscard]] auto lift_found(Result<T, QueryError> result, domain::DomainError not_found, Convert convert)
    -> RepositoryResult<typename ConvertedOf<Convert, T>::type> {
    if (!result) {
        if (result.error().is_not_found()) return fail(std::move(not_found));
        return fail(infrastructure(result.error()));
    }
    return convert(std::move(*result));
}

template <typename T>
[[nodiscard]] RepositoryResult<T> lift_found(Result<T, QueryError> result, domain::DomainError not_found) {
    return lift_found(std::move(result), std::move(not_found), [](T value) { return value; });
}

// As lift for a lookup of one row, converting a present value.
template <typename T, typename Convert>
[[nodiscard]] auto lift_optional(Result<std::optional<T>, QueryError> result, Convert convert)
    -> RepositoryResult<std::optional<typename ConvertedOf<Convert, T>::type>> {
    using Value = typename ConvertedOf<Convert, T>::type;
    if (!result) return fail(infrastructure(result.error()));
    if (!*result) return std::optional<Value>();
    if constexpr (ConvertedOf<Convert, T>::fallible) {
        auto value = convert(std::move(**result));
        if (!value) return fail(std::move(value.error()));
        return std::optional<Value>(std::move(*value));
    } else {
        return std::optional<Value>(convert(std::move(**result)));
    }
}

// As lift for a list, converting every element in order; the first failed conversion ends it.
template <typename T, typename Convert>
[[nodiscard]] auto lift_all(Result<std::vector<T>, QueryError> result, Convert convert)
    -> RepositoryResult<std::vector<typename ConvertedOf<Convert, T>::type>> {
    using Value = typename ConvertedOf<Convert, T>::type;
    if (!result) return fail(infrastructure(result.error()));
    std::vector<Value> values;
    values.reserve(result->size());
    for (auto& row : *result) {
        if constexpr (ConvertedOf<Convert, T>::fallible) {
            auto value = convert(std::move(row));
            if (!value) return fail(std::move(value.error()));
            values.push_back(std::move(*value));
        } else {
            values.push_back(convert(std::move(row)));
        }
    }
    return values;
}

// The first of the records, in their order, whose name equals the wanted one once both are
// lower-cased by the full mapping. The database's NOCASE collation folds ASCII only.
template <typename Record>
[[nodiscard]] RepositoryResult<std::optional<Record>> find_by_folded_name(
    RepositoryResult<std::vector<Record>> records, std::string_view name) {
    if (!records) return fail(std::move(records.error()));
    const std::string wanted = full_lower_case(name);
    for (auto& record : *records) {
        if (full_lower_case(record.name) == wanted) return std::optional<Record>(std::move(record));
    }
    return std::optional<Record>();
}

}  // namespace quorvane::state::detail
