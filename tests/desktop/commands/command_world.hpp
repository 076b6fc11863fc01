/*
 * Sends commands through invoke_handler the way a test needs them and hands the answers back.
 * CommandWorld builds the parts and passes them on in a CommandContext, together with a fresh
 * RecordingResponder for each call. The answer may come from the calling thread or from the pool,
 * so it travels through a promise, and the counters are atomic. send returns at once with the
 * responder, while call also waits for the answer. On destruction the pool is joined before the
 * private folder goes away.
 */
#pragma once

// A real command context: a window layer, a started task pool, a settings store over a private
// "store.json", a lifecycle whose plugin stop can be made to fail, and a responder that records
// the one answer of a call.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "application/services/settings_service.hpp"
#include "desktop/adapters/settings_store.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/invoke.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop::testing {

// Plugin stopper whose outcome a test selects through refuse. Both fields are atomic because the
// test thread uses them while the coroutine may run on the pool.
class StubbornPlugins final : public PluginStopper {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() override {
        // Counted before the refusal, so a failed stop counts as well.
        ++calls;
        if (refuse) co_return fail(domain::DomainError::infrastructure("plugin stuck"));
        co_return Result<void, domain::DomainError>{};
    }
    std::atomic<bool> refuse{false};
    std::atomic<int> calls{0};
};

// The answer of one call: resolved JSON text or rejection text.
struct Answer {
    bool resolved = false;
    std::string text;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable text when two answers
// differ.
inline void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.resolved ? "resolved " : "rejected ") << answer.text;
}

class RecordingResponder final : public IpcResponder {
public:
    void resolve(std::string result_json) override { answer(Answer{true, std::move(result_json)}); }
    void reject(std::string text) override { answer(Answer{false, std::move(text)}); }

    // The count rises before the promise is filled, so this can be true a moment before wait()
    // would return.
    [[nodiscard]] bool answered() const { return count_ > 0; }
    [[nodiscard]] int count() const { return count_; }
    // Waits for the answer of a task command.
    Answer wait() {
        // The limit turns a command that hangs into a test failure.
        if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("the command was never answered");
        }
        // get() empties the future, so wait() can be used once per responder.
        return future_.get();
    }

private:
    void answer(Answer answer) {
        // Only the first answer reaches the promise, since a second set_value would throw. Later
        // answers are still counted, which lets a test assert that count() is exactly 1.
        if (count_++ == 0) promise_.set_value(std::move(answer));
    }
    std::atomic<int> count_{0};
    std::promise<Answer> promise_;
    // Declared after promise_, because members are initialised in order and this one reads it.
    std::future<Answer> future_ = promise_.get_future();
};

// mkdtemp overwrites the six X characters in place, so the pattern must be a writable string, and
// the same string then holds the folder's path.
inline std::filesystem::path make_private_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-commands-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

class CommandWorld {
public:
    // An empty store_folder selects the private folder, which already exists here because folder_
    // is the first member initialised. A folder passed in stays the caller's to remove.
    explicit CommandWorld(bool with_main_window = true, std::filesystem::path store_folder = {})
        : layer_(with_main_window), pool_(2) {
        pool_.start();
        if (store_folder.empty()) store_folder = folder_;
        store_file_ = std::make_shared<StoreFile>(store_folder / "store.json");
        runtime_->settings = std::make_shared<application::SettingsService>(std::make_shared<JsonSettingsStore>(store_file_));
        // Must be set before the lifecycle is built below, which takes this same record.
        runtime_->http_port = std::make_shared<HttpPortRecord>();
        runtime_->server_start_error = std::make_shared<ServerStartErrorSlot>();
        runtime_->lifecycle = std::make_shared<Lifecycle>(async::PoolExecutor(pool_.executor()), plugins_,
                                                          runtime_->http_port);
    }
    // Joining first keeps pool work from touching the folder while it is deleted. The error code
    // overload avoids an exception leaving the destructor.
    ~CommandWorld() {
        pool_.stop();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CommandWorld(const CommandWorld&) = delete;
    CommandWorld& operator=(const CommandWorld&) = delete;

    // Each call gets a new context, but all of them share the same services and runtime. pool_ is
    // mutable so that this const method can take its executor.
    [[nodiscard]] CommandContext context() const {
        return CommandContext{layer_.handle(), services_, runtime_, async::PoolExecutor(pool_.executor())};
    }

    // Hands the call over; the responder records its answer.
    std::shared_ptr<RecordingResponder> send(std::string command, std::string args_json = "{}",
                                             bool raw_payload = false, bool* taken = nullptr) {
        auto responder = std::make_shared<RecordingResponder>();
        auto args = json::parse(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        // Arguments that do not parse fail the expectation above, and the call then goes on with a
        // default JSON value.
        const bool was_taken = invoke_handler(
            context(), IpcCall{std::move(command), args ? *args : json::Value{}, raw_payload, responder});
        if (taken != nullptr) *taken = was_taken;
        return responder;
    }

    // Sends the call and waits for its answer.
    Answer call(std::string command, std::string args_json = "{}", bool raw_payload = false) {
        bool taken = false;
        auto responder = send(std::move(command), std::move(args_json), raw_payload, &taken);
        EXPECT_TRUE(taken);
        // A call that was not taken gets no answer, so waiting would only run into the time limit.
        if (!taken) return {};
        return responder->wait();
    }

    [[nodiscard]] AppHandle app() const { return layer_.handle(); }
    [[nodiscard]] AppRuntime& runtime() { return *runtime_; }
    [[nodiscard]] StubbornPlugins& plugins() { return *plugins_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_ = make_private_folder();
    WindowLayer layer_;
    mutable async::TaskPool pool_;
    std::shared_ptr<StubbornPlugins> plugins_ = std::make_shared<StubbornPlugins>();
    std::shared_ptr<StoreFile> store_file_;
    std::shared_ptr<AppServices> services_ = std::make_shared<AppServices>();
    std::shared_ptr<AppRuntime> runtime_ = std::make_shared<AppRuntime>();
};

}  // namespace quorvane::desktop::testing
