#include "plugin/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/spawn.hpp"

extern char** environ;

namespace quorvane::plugin {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return descriptor_; }
    [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }
    void reset() {
        if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    }

private:
    int descriptor_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Result<Pipe, std::string> make_pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_text(errno));
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// The application's environment with the request's variables set over it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : variables) replaced = replaced || key == name;
        if (!replaced) environment.emplace_back(text);
    }
    for (const auto& [key, value] : variables) environment.push_back(key + "=" + value);
    return environment;
}

bool is_executable_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

struct ChildProcess::State {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;  // under `mutex`: once reaped, the pid may belong to someone else
    Descriptor input;     // the write end of the child's standard input, under `mutex`
    async::Channel<ChildEvent> events;

    // Handed to the watching task when it starts.
    Descriptor output;
    Descriptor errors;
    Descriptor pidfd;
};

namespace {

ChildEvent text_event(ChildEvent::Kind kind, std::string text) {
    ChildEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
}

// What the three parts of one watch share; they all run on the watch's strand.
struct Watch {
    Watch(const asio::any_io_executor& strand, int output_descriptor, int errors_descriptor)
        : output(strand, output_descriptor), errors(strand, errors_descriptor), drain(strand) {}
    asio::posix::stream_descriptor output;
    asio::posix::stream_descriptor errors;
    // Runs from the process's end until the pipes are closed anyway.
    asio::steady_timer drain;
    int open_readers = 2;
};

void reader_done(Watch& watch) {
    if (--watch.open_readers == 0) watch.drain.cancel();
}

asio::awaitable<void> read_lines(asio::posix::stream_descriptor& stream, async::Channel<ChildEvent> events,
                                 ChildEvent::Kind kind, Watch& watch) {
    std::string buffer;
    while (true) {
        auto [error, length] =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, child_line_limit), '\n',
                                            asio::as_tuple(asio::use_awaitable));
        if (!error) {
            std::string line = buffer.substr(0, length - 1);
            buffer.erase(0, length);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            events.send(text_event(kind, std::move(line)));
            continue;
        }
        if (error == asio::error::not_found) {
            // A line longer than the limit: hand it over in pieces.
            events.send(text_event(kind, std::exchange(buffer, {})));
            continue;
        }
        if (!buffer.empty()) events.send(text_event(kind, std::exchange(buffer, {})));
        if (error != asio::error::eof && error != asio::error::operation_aborted &&
            error != asio::error::bad_descriptor) {
            events.send(text_event(ChildEvent::Kind::Error, error.message()));
        }
        reader_done(watch);
        co_return;
    }
}

struct Ending {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

asio::awaitable<Ending> wait_for_end(asio::posix::stream_descriptor pidfd, std::shared_ptr<void> keep,
                                     std::mutex& mutex, pid_t pid, bool& reaped, Watch& watch) {
    (void)keep;
    auto [error] = co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::as_tuple(asio::use_awaitable));
    // Any outcome means the same here: reap the process, which does not block once it is gone.
    (void)error;
    siginfo_t info{};
    {
        std::lock_guard lock(mutex);
        // The leader is a zombie until reaped, so its group id still names only its own group:
        // whatever it left behind in the group goes with it.
        ::kill(-pid, SIGKILL);
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info,
                        WEXITED) != 0 &&
               errno == EINTR) {
        }
        reaped = true;
    }
    Ending ending;
    if (info.si_code == CLD_EXITED) {
        ending.exit_code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        ending.signal = info.si_status;
    }
    // A process outside the group (a program the plugin started to outlive it) may still hold the
    // pipes: it is left alone, and what is left in them is read for a bounded time only.
    if (watch.open_readers > 0) {
        watch.drain.expires_after(child_drain_limit);
        auto [timer_error] = co_await watch.drain.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!timer_error) {
            boost::system::error_code ignored;
            watch.output.close(ignored);
            watch.errors.close(ignored);
        }
    }
    co_return ending;
}

// The child's side between fork and exec: async-signal-safe calls only. Never returns; an error
// is written to `report` as the errno value.
[[noreturn]] void become_child(pid_t parent, int input, int output, int errors, int report,
                               const char* program, char* const* arguments, char* const* environment) {
    const auto die = [&report](int error) {
        (void)!::write(report, &error, sizeof(error));
        ::_exit(127);
    };
    // The plugin goes with the application, even when the application is killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    // The parent may have died before the signal was set up.
    if (::getppid() != parent) die(ESRCH);
    if (::setpgid(0, 0) != 0) die(errno);
    // Handlers and ignored signals (SIGPIPE) of the application are not the plugin's.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &default_action, nullptr);
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    if (::sigprocmask(SIG_SETMASK, &no_signals, nullptr) != 0) die(errno);
    // The report pipe moves above the standard streams first, so that the moves cannot hit it.
    report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (report < 0) ::_exit(127);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0) die(errno);
    // Every other descriptor goes; the report pipe closes itself on exec.
    if (report > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u) != 0) die(errno);
    if (::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u) != 0) die(errno);
    ::execve(program, arguments, environment);
    die(errno);
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(state_->mutex);
    state_->input.reset();
}

async::Channel<ChildEvent> ChildProcess::events() const {
    return state_->events;
}

pid_t ChildProcess::pid() const {
    return state_->pid;
}

Result<void, std::string> ChildProcess::kill() {
    std::lock_guard lock(state_->mutex);
    state_->input.reset();
    if (state_->reaped) return {};
    if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) return fail(errno_text(errno));
    return {};
}

Result<std::shared_ptr<ChildProcess>, std::string> ChildProcess::spawn(const async::Executor& executor,
                                                                       const SpawnRequest& request) {
    auto input = make_pipe();
    if (!input) return fail(input.error());
    auto output = make_pipe();
    if (!output) return fail(output.error());
    auto errors = make_pipe();
    if (!errors) return fail(errors.error());
    auto report = make_pipe();
    if (!report) return fail(report.error());

    // Everything the child needs is built before the fork: it may not allocate.
    std::vector<std::string> argument_texts{request.program.string()};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> arguments;
    for (auto& text : argument_texts) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    auto environment_texts = child_environment(request.environment);
    std::vector<char*> environment;
    for (auto& text : environment_texts) environment.push_back(text.data());
    environment.push_back(nullptr);
    const std::string program = request.program.string();

    // posix_spawn cannot set a parent-death signal, so the child is forked and sets it itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(errno_text(errno));
    if (pid == 0) {
        become_child(parent, input->read.get(), output->write.get(), errors->write.get(), report->write.get(),
                     program.c_str(), arguments.data(), environment.data());
    }
    // Also from this side, so that the group exists before anyone signals it.
    (void)::setpgid(pid, pid);
    input->read.reset();
    output->write.reset();
    errors->write.reset();
    report->write.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report->read.get(), &child_error, sizeof(child_error));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(errno_text(child_error));
    }

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(errno_text(error));
    }

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->input = std::move(input->write);
    state->output = std::move(output->read);
    state->errors = std::move(errors->read);
    state->pidfd = Descriptor(pidfd);

    auto watch = [](std::shared_ptr<State> state) -> asio::awaitable<void> {
        const auto strand = co_await asio::this_coro::executor;
        Watch watch(strand, state->output.release(), state->errors.release());
        asio::posix::stream_descriptor pidfd(strand, state->pidfd.release());
        auto read_output = read_lines(watch.output, state->events, ChildEvent::Kind::Stdout, watch);
        auto read_errors = read_lines(watch.errors, state->events, ChildEvent::Kind::Stderr, watch);
        auto end = wait_for_end(std::move(pidfd), state, state->mutex, state->pid, state->reaped, watch);
        auto [order, output_error, errors_error, end_error, ending] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(strand, std::move(read_output), asio::deferred),
                asio::co_spawn(strand, std::move(read_errors), asio::deferred),
                asio::co_spawn(strand, std::move(end), asio::deferred))
                .async_wait(asio::experimental::wait_for_all(), asio::deferred);
        (void)order;
        (void)output_error;
        (void)errors_error;
        if (!end_error) {
            ChildEvent terminated = text_event(ChildEvent::Kind::Terminated, {});
            terminated.exit_code = ending.exit_code;
            terminated.signal = ending.signal;
            state->events.send(std::move(terminated));
        }
        state->events.close();
    };
    auto task = watch(state);
    async::spawn(executor, std::move(task), "plugin process watch");
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

Result<fs::path, std::string> resolve_node_program() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path()) {
        const fs::path beside = executable.parent_path() / "node";
        if (is_executable_file(beside)) return beside;
    }
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest(path);
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) {
                const fs::path candidate = fs::path(folder) / "node";
                if (is_executable_file(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return fail(std::string("node was found neither beside the executable nor on PATH"));
}

}  // namespace quorvane::plugin
