#pragma once

// A plugin's child process on Linux: started in a process group of its own with standard input,
// output and error piped and every other descriptor closed, and with SIGKILL as its parent-death
// signal, so it does not outlive a crash of the application. Its output arrives line by line as
// events; its end comes from the process itself (watched through a pidfd), whatever still holds
// its pipes: what is left of its group is killed then, what is left in the pipes is read for a
// bounded time before they close, and a last Terminated event follows. Killing it sends SIGKILL to
// the whole group and to nothing else: a process that left the group keeps running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/async/channel.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::plugin {

struct ChildEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Stdout;
    // The line without its line feed (Stdout, Stderr) or the facility's text (Error).
    std::string text;
    // Terminated: the exit code when the process exited, the signal when one ended it.
    std::optional<int> exit_code;
    std::optional<int> signal;
};

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Added to (or replacing in) the application's own environment, in this order.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Output lines longer than this are cut into pieces of this size.
inline constexpr std::size_t child_line_limit = 64 * 1024;
// After the process has ended, how long output still left in its pipes is read before they close.
inline constexpr std::chrono::milliseconds child_drain_limit{2000};

class ChildProcess {
    struct State;

public:
    // Starts the program; its events are read by tasks on `executor`.
    [[nodiscard]] static Result<std::shared_ptr<ChildProcess>, std::string> spawn(
        const async::Executor& executor, const SpawnRequest& request);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Output lines, then one Terminated event; closed after it.
    [[nodiscard]] async::Channel<ChildEvent> events() const;
    [[nodiscard]] pid_t pid() const;
    // SIGKILL to the process group and standard input closed; a process that has already ended
    // counts as killed. Does not wait for the end.
    [[nodiscard]] Result<void, std::string> kill();

private:
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// "node" beside the running executable, else the first executable "node" on PATH.
[[nodiscard]] Result<std::filesystem::path, std::string> resolve_node_program();

}  // namespace quorvane::plugin
