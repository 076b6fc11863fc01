#pragma once

// The answer of every command but `reveal_main_window`: one compact object with `success`, `data`
// and `error`, always all three and in that order. A service failure is an answer, not a rejection.

#include <string>
#include <string_view>
#include <type_traits>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

// {"success":true,"data":<data_json>,"error":null}; `data_json` is already JSON text.
[[nodiscard]] std::string success_envelope(std::string_view data_json);
// {"success":false,"data":null,"error":"<the error's display text>"}
[[nodiscard]] std::string failure_envelope(const domain::DomainError& error);

// The envelope of an outcome whose value `write_data` turns into JSON text.
template <typename T, typename Writer>
[[nodiscard]] std::string envelope(const Result<T, domain::DomainError>& outcome, Writer&& write_data) {
    if (!outcome) return failure_envelope(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return success_envelope(write_data());
    } else {
        return success_envelope(write_data(*outcome));
    }
}

// The envelope of an outcome with no value: `data` null on success.
[[nodiscard]] inline std::string envelope(const Result<void, domain::DomainError>& outcome) {
    return outcome ? success_envelope("null") : failure_envelope(outcome.error());
}

}  // namespace quorvane::desktop
