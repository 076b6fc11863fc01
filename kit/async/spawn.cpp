#include "kit/async/spawn.hpp"

#include <memory>

#include "kit/log/panic.hpp"

namespace quorvane::async {

namespace detail {
void report_task_failure(const std::string& task_name, std::exception_ptr error) {
    log::report_panic(describe_exception(error), {{"task", task_name}});
}
}  // namespace detail

void spawn(const Executor& executor, boost::asio::awaitable<void> task, std::string task_name) {
    boost::asio::co_spawn(executor, std::move(task),
                          [task_name = std::move(task_name)](std::exception_ptr error) {
                              if (error) detail::report_task_failure(task_name, error);
                          });
}

OneShot<JoinResult>::Receiver spawn_joinable(const Executor& executor, boost::asio::awaitable<void> task,
                                             std::string task_name) {
    auto [sender, receiver] = OneShot<JoinResult>::make();
    // The handler is copied by Asio's machinery only as a move; the sender rides in a shared_ptr
    // so the handler stays copyable where it needs to be.
    auto shared_sender = std::make_shared<OneShot<JoinResult>::Sender>(std::move(sender));
    boost::asio::co_spawn(executor, std::move(task),
                          [task_name = std::move(task_name), shared_sender](std::exception_ptr error) {
                              if (error) {
                                  detail::report_task_failure(task_name, error);
                                  shared_sender->send(fail(describe_exception(error)));
                              } else {
                                  shared_sender->send(JoinResult());
                              }
                          });
    return std::move(receiver);
}

}  // namespace quorvane::async
