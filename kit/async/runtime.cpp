#include "kit/async/runtime.hpp"

namespace quorvane::async {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(std::make_shared<BlockingPool>(blocking_threads)) {}

namespace {
// Each round may queue a few handlers on the other pool (a lock handed on); a handful of rounds
// leaves nothing behind in practice, and the io_contexts' own destruction takes what is left.
constexpr int teardown_rounds = 4;
}  // namespace

Runtime::~Runtime() {
    shutdown();
    for (int round = 0; round < teardown_rounds; ++round) {
        loop_.drop_queued();
        tasks_.drop_queued();
    }
}

void Runtime::start() {
    tasks_.start();
    loop_.start();
}

void Runtime::shutdown() {
    loop_.stop();
    tasks_.stop();
    loop_.join();
    tasks_.join();
    blocking_->join();
}

}  // namespace quorvane::async
