#include "kit/async/runtime.hpp"

namespace quorvane::async {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(std::make_shared<BlockingPool>(blocking_threads)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::start() {
    tasks_.start();
}

void Runtime::shutdown() {
    tasks_.stop();
    tasks_.join();
    blocking_->join();
}

}  // namespace quorvane::async
