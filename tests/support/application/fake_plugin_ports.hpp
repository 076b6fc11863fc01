/*
 * Answers a run's calls from values the test has set and keeps what each call was given. The calls
 * are lazy coroutines, so nothing is recorded until the returned awaitable is awaited. For plugin
 * actions a test sets replies, may hold the calls, waits on `started` and lets them go through
 * `releases`. Mutexes guard the records, but `running` and the `failure` fields are plain public
 * members, to be set while no call runs.
 */
#pragma once

// Fakes of the ports a run reaches plugins and the machine through: plugin actions (answers set
// per action type; optionally held until the test releases each call), plugin queries, the
// process check and a recording sound player. Every call is recorded in order.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/ports/audio_player.hpp"
#include "application/ports/plugin_action_port.hpp"
#include "application/ports/plugin_query_port.hpp"
#include "application/ports/system_query.hpp"
#include "kit/async/channel.hpp"
#include "kit/json/value.hpp"

namespace quorvane::testing {

struct TriggerCall {
    std::string plugin_id;
    std::string action_type;
    std::string action_uuid;
    std::optional<std::int32_t> item_id;
    std::string trigger_type;
    json::Value settings;
};

class FakePluginActions final : public application::PluginActionPort {
public:
    boost::asio::awaitable<std::optional<application::ProducedValues>> trigger(
        std::string plugin_id, std::string action_type, std::string action_uuid, std::optional<std::int32_t> item_id,
        std::string trigger_type, json::Value settings) override {
        std::optional<application::ProducedValues> reply;
        bool held = false;
        {
            // The reply, the call record and the hold flag are handled in one locked step. A later
            // reply() or hold() affects only calls that start afterwards, so hold(false) doesn't
            // let go a call that is already waiting.
            std::lock_guard lock(mutex_);
            if (const auto found = replies_.find(action_type); found != replies_.end()) reply = found->second;
            calls_.push_back(TriggerCall{plugin_id, action_type, action_uuid, item_id, trigger_type, std::move(settings)});
            ++in_flight_;
            // The peak never goes down: two calls held together take it to 2, and it stays 2 after
            // both have answered.
            max_in_flight_ = std::max(max_in_flight_, in_flight_);
            held = hold_;
        }
        // Sent after the call is recorded, so a test that receives the uuid already finds the call
        // in calls().
        started.send(action_uuid);
        // A port that breaks its promise never to fail, to see that a run's failure stays its own.
        if (action_type == "explode") throw std::runtime_error("the plugin port blew up");
        // The mutex must be free during this wait, or other calls and the test's own reads would
        // block. The received value is ignored, so false releases a call just as true does.
        if (held) (void)co_await releases.receive();
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        co_return reply;
    }

    // Replies are kept by action type alone, whatever the plugin, and a new one replaces the old.
    // A nullopt reply gives the same result as no reply.
    void reply(const std::string& action_type, std::optional<application::ProducedValues> values) {
        std::lock_guard lock(mutex_);
        replies_[action_type] = std::move(values);
    }
    // While set, each call waits for one value on `releases` before it answers.
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        hold_ = held;
    }
    [[nodiscard]] std::vector<TriggerCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] int max_in_flight() const {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }

    // The action uuid of every call, as it starts.
    async::Channel<std::string> started;
    async::Channel<bool> releases;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<application::ProducedValues>> replies_;
    std::vector<TriggerCall> calls_;
    bool hold_ = false;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

struct QueryCall {
    std::string plugin_id;
    std::string key;
    std::int32_t item_id = 0;
    json::Value args;
};

class FakePluginQuery final : public application::PluginQueryPort {
public:
    boost::asio::awaitable<std::optional<json::Value>> resolve_source(std::string plugin_id, std::string key,
                                                                      std::int32_t item_id, json::Value args) override {
        // Held to the end of the body, which works because nothing here suspends. A co_await added
        // below would keep the mutex locked across the wait.
        std::lock_guard lock(mutex_);
        calls_.push_back(QueryCall{plugin_id, key, item_id, std::move(args)});
        const auto found = answers_.find(key);
        // The answer depends on the key alone, not on the plugin, item or arguments, and an
        // unknown key gives nullopt.
        co_return found == answers_.end() ? std::nullopt : found->second;
    }
    void answer(const std::string& key, std::optional<json::Value> value) {
        std::lock_guard lock(mutex_);
        answers_[key] = std::move(value);
    }
    [[nodiscard]] std::vector<QueryCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<json::Value>> answers_;
    std::vector<QueryCall> calls_;
};

class FakeSystemQuery final : public application::SystemQuery {
public:
    boost::asio::awaitable<Result<bool, domain::DomainError>> is_process_running(std::string name) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check, so asked() also lists questions that failed.
        asked_.push_back(name);
        if (failure) co_return fail(*failure);
        // The name must match an entry of `running` exactly, case included.
        co_return running.count(name) > 0;
    }
    [[nodiscard]] std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    std::set<std::string> running;
    std::optional<domain::DomainError> failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
};

class RecordingAudioPlayer final : public application::AudioPlayer {
public:
    boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(std::string path) override {
        {
            std::lock_guard lock(mutex_);
            // Recorded even when the call then fails, so played() lists attempts, not successes.
            played_.push_back(path);
        }
        if (failure) co_return fail(*failure);
        co_return Result<void, domain::DomainError>();
    }
    [[nodiscard]] std::vector<std::string> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

    std::optional<domain::DomainError> failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> played_;
};

}  // namespace quorvane::testing
