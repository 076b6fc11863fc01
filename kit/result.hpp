#pragma once

// Failures are values: every fallible operation returns Result<T, E>.
// Exceptions never cross a layer boundary.

#include <tl/expected.hpp>

namespace quorvane {

template <typename T, typename E>
using Result = tl::expected<T, E>;

template <typename E>
[[nodiscard]] tl::unexpected<std::decay_t<E>> fail(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace quorvane
