#include "desktop/window/window_layer.hpp"

#include <atomic>
#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::window";
}

struct WindowLayer::State {
    boost::asio::io_context context{1};
    boost::asio::signal_set signals{context, SIGINT, SIGTERM};
    std::atomic<int> exit_code{0};
};

WindowLayer::WindowLayer() : state_(std::make_unique<State>()) {}
WindowLayer::~WindowLayer() = default;

int WindowLayer::run(const std::function<bool()>& setup_hook) {
    auto* state = state_.get();
    state->signals.async_wait([this](const boost::system::error_code& error, int signal_number) {
        if (error) return;
        log::info(log_target, "Exit requested by signal", {{"signal", signal_number}});
        request_exit(0);
    });
    if (!setup_hook()) {
        return 1;
    }
    auto guard = boost::asio::make_work_guard(state->context);
    state->context.run();
    return state->exit_code.load();
}

void WindowLayer::request_exit(int code) {
    state_->exit_code.store(code);
    boost::asio::post(state_->context, [state = state_.get()] {
        boost::system::error_code ignored;
        state->signals.cancel(ignored);
        state->context.stop();
    });
}

void WindowLayer::post(std::function<void()> work) { boost::asio::post(state_->context, std::move(work)); }

}  // namespace quorvane::desktop
