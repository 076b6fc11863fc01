#pragma once

// `as_continuation(token)`: completes an operation as a continuation of the handler that started
// it. A socket write that finishes at once (the common case: the kernel takes the frame) then
// resumes its coroutine on the same thread after the current handler, instead of waking a
// parked thread to do so. Executor, allocator and cancellation slot are the inner handler's.

#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>

namespace quorvane::server {

template <typename Token>
struct ContinuationToken {
    Token token;
};

template <typename Token>
[[nodiscard]] ContinuationToken<std::decay_t<Token>> as_continuation(Token&& token) {
    return {std::forward<Token>(token)};
}

template <typename Handler>
struct ContinuationHandler {
    Handler handler;

    template <typename... Args>
    void operator()(Args&&... args) {
        std::move(handler)(std::forward<Args>(args)...);
    }
};

// Found by argument-dependent lookup from Asio's and Beast's composed operations.
template <typename Handler>
bool asio_handler_is_continuation(ContinuationHandler<Handler>*) {
    return true;
}

}  // namespace quorvane::server

namespace boost::asio {

template <typename Token, typename... Signatures>
struct async_result<quorvane::server::ContinuationToken<Token>, Signatures...> {
    template <typename Initiation, typename RawToken, typename... Args>
    static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
        return boost::asio::async_initiate<Token, Signatures...>(
            [initiation = std::forward<Initiation>(initiation)](auto&& handler, auto&&... inner) mutable {
                using Inner = std::decay_t<decltype(handler)>;
                std::move(initiation)(quorvane::server::ContinuationHandler<Inner>{std::forward<decltype(handler)>(handler)},
                                      std::forward<decltype(inner)>(inner)...);
            },
            token.token, std::forward<Args>(args)...);
    }
};

template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator, quorvane::server::ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const quorvane::server::ContinuationHandler<Handler>& handler) noexcept {
        return Associator<Handler, DefaultCandidate>::get(handler.handler);
    }
    static auto get(const quorvane::server::ContinuationHandler<Handler>& handler,
                    const DefaultCandidate& candidate) noexcept {
        return Associator<Handler, DefaultCandidate>::get(handler.handler, candidate);
    }
};

}  // namespace boost::asio
