#pragma once

// Records every installation phase announced, from whichever thread, and lets a test wait for a
// package's last phase. An optional hook runs inside each announcement, as the editor's reaction
// to it would.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/ports/installation_notifier.hpp"

namespace quorvane::testing {

class RecordingInstallationNotifier final : public application::InstallationNotifier {
public:
    using Phase = domain::InstallationPhase;

    void notify_phase(std::string_view package_id, const Phase& phase) override {
        std::function<void(const std::string&, const Phase&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = on_phase_;
        }
        // Outside the lock: the hook may ask the service for another installation.
        if (hook) hook(std::string(package_id), phase);
        {
            std::lock_guard lock(mutex_);
            phases_.emplace_back(std::string(package_id), phase);
        }
        changed_.notify_all();
    }

    void set_hook(std::function<void(const std::string&, const Phase&)> hook) {
        std::lock_guard lock(mutex_);
        on_phase_ = std::move(hook);
    }

    // The package's phase kinds in order, as their JSON names ("downloading", ...).
    [[nodiscard]] std::vector<std::string> kinds(std::string_view package_id) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> kinds;
        for (const auto& [id, phase] : phases_) {
            if (id == package_id) kinds.emplace_back(domain::json_name(phase.kind));
        }
        return kinds;
    }

    // Waits until the package has been announced `count` outcomes (completed or failed) and gives
    // the last one. The bound only keeps a broken task from hanging the test run.
    Phase wait_for_outcome(std::string_view package_id, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        const bool reached = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes(package_id).size() >= count; });
        if (!reached) throw std::runtime_error("the installation never ended");
        return outcomes(package_id).at(count - 1);
    }

private:
    std::vector<Phase> outcomes(std::string_view package_id) const {
        std::vector<Phase> found;
        for (const auto& [id, phase] : phases_) {
            if (id == package_id && (phase.kind == Phase::Kind::Completed || phase.kind == Phase::Kind::Failed))
                found.push_back(phase);
        }
        return found;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Phase>> phases_;
    std::function<void(const std::string&, const Phase&)> on_phase_;
};

}  // namespace quorvane::testing
