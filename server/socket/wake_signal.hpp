#pragma once

// A wake-up for one waiting coroutine, sent from any thread. Wake-ups coalesce: any number of
// `wake` calls before the waiter looks count as one, and a wake sent before the wait is kept.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::server {

class WakeSignal {
public:
    explicit WakeSignal(const boost::asio::any_io_executor& executor) : channel_(executor, 1) {}

    void wake() { channel_.try_send(boost::system::error_code{}); }

    // Completes at the next wake-up (at once when one is pending); cancellable.
    [[nodiscard]] boost::asio::awaitable<void> wait() {
        // The waiter resumes as a continuation of the waking handler: on that thread once the
        // handler returns, instead of waking a parked thread for a few microseconds of work.
        auto executor = boost::asio::prefer(co_await boost::asio::this_coro::executor,
                                            boost::asio::execution::relationship.continuation);
        (void)co_await channel_.async_receive(
            boost::asio::bind_executor(executor, boost::asio::as_tuple(boost::asio::use_awaitable)));
    }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace quorvane::server
