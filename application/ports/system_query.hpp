#pragma once

// Facts about the machine that conditions may test; the desktop implements it.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class SystemQuery {
public:
    virtual ~SystemQuery() = default;
    // Whether a program with this name runs now; only a failed scan is an error.
    [[nodiscard]] virtual boost::asio::awaitable<Result<bool, domain::DomainError>> is_process_running(
        std::string name) = 0;
};

}  // namespace quorvane::application
