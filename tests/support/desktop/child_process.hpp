#pragma once

// Real child processes for tests: the test executable runs itself again with QUORVANE_TEST_ROLE
// naming what the child does (a role of tests/support/child_role.hpp); its standard output is
// piped back and its wait status kept.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_role.hpp"

extern char** environ;

namespace quorvane::testing {

class ChildProcess {
public:
    // Starts the test executable in `role`; `environment` entries override (an empty value unsets).
    // A `launcher` (a program found on PATH and its arguments) runs it, given its path last.
    ChildProcess(const std::string& role, const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& launcher = {}) {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const auto equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables[child_role_variable] = role;
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                variables.erase(name);
            } else {
                variables[name] = value;
            }
        }
        std::vector<std::string> texts;
        for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& text : texts) envp.push_back(text.data());
        envp.push_back(nullptr);

        std::vector<std::string> words = launcher;
        // The launcher's own /proc/self/exe would name the launcher.
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        words.push_back(launcher.empty() || length <= 0 ? std::string("/proc/self/exe") : std::string(self, length));
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string program = words.front();

        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        const int spawned = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        if (spawned != 0) {
            ::close(pipe_ends[0]);
            throw std::runtime_error("posix_spawn failed");
        }
        output_ = pipe_ends[0];
    }
    ~ChildProcess() {
        if (output_ >= 0) ::close(output_);
        if (!waited_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Reads the child's standard output to its end.
    std::string read_output() {
        std::string text;
        char buffer[4096];
        while (true) {
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    // Closes this end of the child's standard output: its next write finds no reader.
    void close_output() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    // The wait status.
    int wait() {
        if (waited_) return status_;
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        return status_;
    }

    // The exit code, or -1 when the child did not exit normally.
    int exit_code() {
        const int status = wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool waited_ = false;
};

}  // namespace quorvane::testing
