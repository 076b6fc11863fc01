/*
 * Answers runtime calls from tables a test fills beforehand, so plugin flows run without spawning
 * processes. A start picks its outcome from the set failures, the entry's script and the set
 * statuses, and may hand out a generation; later connected and disconnected reports are checked
 * against that generation in one shared helper. Setup has to come before the call it should
 * affect, and the observers return copies. One mutex guards the log, the statuses, the live
 * generations and the set outcomes, so the service's threads and the test's thread can share the
 * object.
 */
#pragma once

// The one fake of the plugin runtime: records every call in order ("start:a", "stop:a",
// "mark_connected:a:3", ...) and keeps statuses the way the runtime does (start of an entry with a
// script gives starting and a new generation, stop gives stopped, a connection report must name
// the live generation). Failures and the status a start leaves are set per plugin.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/plugin_runtime_port.hpp"

namespace quorvane::testing {

class FakePluginRuntime final : public application::PluginRuntimePort {
public:
    using Status = application::PluginStatusEntry;

    Outcome start_all() override {
        auto failure = record("start_all");
        co_return answer(failure);
    }
    Outcome stop_all() override {
        auto failure = record("stop_all");
        co_return answer(failure);
    }
    // Outcomes are tried in a fixed order: a set failure, an entry without `main`, a set status,
    // then the ordinary start. If "a" has both a failure and a status set, the failure wins. Only
    // the ordinary start hands out a generation; the other branches leave an earlier one in live_
    // as it was.
    Outcome start(application::CatalogEntry entry) override {
        std::optional<domain::DomainError> failure;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("start:" + entry.name);
            // Recorded before the outcome is chosen, so started() also lists entries whose start
            // failed.
            started_.push_back(entry);
            if (auto found = start_failures_.find(entry.name); found != start_failures_.end()) {
                failure = found->second;
                statuses_[entry.name] = Status{application::PluginRuntimeStatus::Error, "SPAWN_FAILED", failure->text()};
            } else if (!entry.main) {
                statuses_[entry.name] = Status{};
            } else if (auto after = status_after_start_.find(entry.name); after != status_after_start_.end()) {
                statuses_[entry.name] = after->second;
            } else {
                statuses_[entry.name] = Status{application::PluginRuntimeStatus::Starting, {}, {}};
                // The counter is shared by all plugins and raised before use: on a fresh fake,
                // starting "a", "b" and "a" again gives 1, 2 and 3. "a" is then live as 3, and
                // mark_connected for its generation 1 is refused.
                live_[entry.name] = ++last_generation_;
            }
        }
        co_return answer(failure);
    }
    // A set failure leaves the status and the live generation untouched, as if the process were
    // still running. A successful stop drops the generation too, so a late mark_disconnected from
    // the stopped process is refused and cannot overwrite Stopped. An id that was never started is
    // accepted as well.
    Outcome stop(std::string plugin_id) override {
        std::optional<domain::DomainError> failure;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("stop:" + plugin_id);
            if (auto found = stop_failures_.find(plugin_id); found != stop_failures_.end()) {
                failure = found->second;
            } else {
                statuses_[plugin_id] = Status{application::PluginRuntimeStatus::Stopped, {}, {}};
                live_.erase(plugin_id);
            }
        }
        co_return answer(failure);
    }
    Outcome mark_connected(std::string plugin_id, std::uint64_t generation) override {
        co_return report(plugin_id, generation, "mark_connected", Status{application::PluginRuntimeStatus::Running});
    }
    // The live generation stays in place, so the same generation can be reported connected again
    // afterwards.
    Outcome mark_disconnected(std::string plugin_id, std::uint64_t generation) override {
        co_return report(plugin_id, generation, "mark_disconnected",
                         Status{application::PluginRuntimeStatus::Disconnected});
    }
    // Does not go through report(): the generation need not be live for the call to succeed and
    // set Error with the given code and message. It is compared only before live_ is changed: with
    // 3 live, a call for 2 leaves 3 live, while a call for 3 removes it.
    Outcome stop_after_connection_failure(std::string plugin_id, std::uint64_t generation, std::string code,
                                          std::string message) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("stop_after_connection_failure:" + plugin_id + ":" + std::to_string(generation) + ":" +
                         code + ":" + message);
        if (auto found = report_failures_.find(plugin_id); found != report_failures_.end()) {
            co_return Result<void, domain::DomainError>(fail(found->second));
        }
        statuses_[plugin_id] = Status{application::PluginRuntimeStatus::Error, code, message};
        if (auto live = live_.find(plugin_id); live != live_.end() && live->second == generation) live_.erase(live);
        co_return Result<void, domain::DomainError>();
    }
    // An unknown id gives a default entry, not an error, and the lookup adds nothing to the map.
    application::PluginStatusEntry status(std::string_view plugin_id) const override {
        std::lock_guard lock(mutex_);
        if (auto found = statuses_.find(std::string(plugin_id)); found != statuses_.end()) return found->second;
        return {};
    }

    // Setup.
    void set_status(const std::string& plugin_id, Status status, std::optional<std::uint64_t> live_generation = {}) {
        std::lock_guard lock(mutex_);
        statuses_[plugin_id] = std::move(status);
        // last_generation_ does not follow this value: after 7 is set here, the first ordinary
        // start on a fresh fake still gives 1. When no generation is passed, an existing live one
        // stays.
        if (live_generation) live_[plugin_id] = *live_generation;
    }
    void fail_start(const std::string& plugin_id, domain::DomainError error) {
        std::lock_guard lock(mutex_);
        start_failures_.insert_or_assign(plugin_id, std::move(error));
    }
    void fail_stop(const std::string& plugin_id, domain::DomainError error) {
        std::lock_guard lock(mutex_);
        stop_failures_.insert_or_assign(plugin_id, std::move(error));
    }
    // Applies to both mark calls and to stop_after_connection_failure, and is answered whether or
    // not the generation is live.
    void fail_reports(const std::string& plugin_id, domain::DomainError error) {
        std::lock_guard lock(mutex_);
        report_failures_.insert_or_assign(plugin_id, std::move(error));
    }
    // Reaches start_all and stop_all, not the per-plugin calls.
    void fail_all(domain::DomainError error) {
        std::lock_guard lock(mutex_);
        all_failure_ = std::move(error);
    }
    // The status a successful start leaves instead of starting (error as a process that died).
    void set_status_after_start(const std::string& plugin_id, Status status) {
        std::lock_guard lock(mutex_);
        status_after_start_.insert_or_assign(plugin_id, std::move(status));
    }
    // Stop, report and whole-runtime failures are kept, so a test can let a retried start succeed
    // without losing them.
    void clear_start_outcomes() {
        std::lock_guard lock(mutex_);
        start_failures_.clear();
        status_after_start_.clear();
    }

    // Observation.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::vector<application::CatalogEntry> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    [[nodiscard]] std::optional<std::uint64_t> live_generation(const std::string& plugin_id) const {
        std::lock_guard lock(mutex_);
        if (auto found = live_.find(plugin_id); found != live_.end()) return found->second;
        return std::nullopt;
    }

private:
    static Result<void, domain::DomainError> answer(const std::optional<domain::DomainError>& failure) {
        if (failure) return fail(*failure);
        return {};
    }

    std::optional<domain::DomainError> record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return all_failure_;
    }

    // The call is logged before any check, so refused reports appear in calls() too. A set failure
    // is answered first, then the generation must equal the live one. With 3 live for "a", a
    // report for 2 gets an infrastructure error and the status stays, which keeps a replaced
    // process from changing its successor's status.
    Result<void, domain::DomainError> report(const std::string& plugin_id, std::uint64_t generation,
                                             const std::string& call, Status status) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call + ":" + plugin_id + ":" + std::to_string(generation));
        if (auto found = report_failures_.find(plugin_id); found != report_failures_.end()) return fail(found->second);
        const auto live = live_.find(plugin_id);
        if (live == live_.end() || live->second != generation) {
            return fail(domain::DomainError::infrastructure("Plugin process generation not found: " + plugin_id + " (" +
                                                            std::to_string(generation) + ")"));
        }
        statuses_[plugin_id] = std::move(status);
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<application::CatalogEntry> started_;
    std::map<std::string, Status> statuses_;
    // The generation now live for each plugin; no entry means that mark_connected and
    // mark_disconnected are refused.
    std::map<std::string, std::uint64_t> live_;
    std::map<std::string, domain::DomainError> start_failures_;
    std::map<std::string, domain::DomainError> stop_failures_;
    std::map<std::string, domain::DomainError> report_failures_;
    std::map<std::string, Status> status_after_start_;
    std::optional<domain::DomainError> all_failure_;
    std::uint64_t last_generation_ = 0;
};

}  // namespace quorvane::testing
