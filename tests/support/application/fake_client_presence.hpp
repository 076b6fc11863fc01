#pragma once

// The one fake of client presence: the uuids a test marks as connected.

#include <mutex>
#include <string>
#include <unordered_set>

#include "application/ports/client_presence.hpp"

namespace quorvane::testing {

class FakeClientPresence final : public application::ClientPresence {
public:
    [[nodiscard]] std::unordered_set<std::string> connected_client_uuids() const override {
        std::lock_guard lock(mutex_);
        return connected_;
    }

    void connect(const std::string& uuid) {
        std::lock_guard lock(mutex_);
        connected_.insert(uuid);
    }
    void disconnect(const std::string& uuid) {
        std::lock_guard lock(mutex_);
        connected_.erase(uuid);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> connected_;
};

}  // namespace quorvane::testing
