/*
 * Hands out plugin grants from memory and keeps a text log of what was asked, so a test can check
 * both the grants and the calls. Issuing and revoking write under one mutex, and the lookups copy
 * out under the same mutex, so runtime threads and the test thread can use it together. Revoking
 * is only logged: a grant can still be found by token or generation afterwards.
 */
#pragma once

// The one fake of the grant store as the runtime sees it: generations from one counter, a token
// made from the generation, and every call recorded.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/grant_issuer.hpp"

namespace quorvane::testing {

class FakeGrantIssuer final : public plugin::PluginGrantIssuer {
public:
    boost::asio::awaitable<plugin::PluginGrant> issue_plugin_grant(std::string plugin_id,
                                                                   std::uint32_t api_version) override {
        std::lock_guard lock(mutex_);
        // Counted up before use, so the first generation is 1.
        const std::uint64_t generation = ++counter_;
        char token[65] = {};
        // The product wraps at 64 bits, and since the factor is odd, different generations keep
        // different tokens. Generation 1 gives 48 zeros followed by 9e3779b97f4a7c15; these 64
        // digits and the closing zero byte fill the buffer exactly.
        std::snprintf(token, sizeof(token), "%064llx", static_cast<unsigned long long>(generation * 0x9e3779b97f4a7c15ull));
        grants_.push_back({plugin_id, generation, token, api_version});
        calls_.push_back("issue " + plugin_id + " " + std::to_string(generation));
        co_return plugin::PluginGrant{token, generation};
    }
    boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) override {
        record("revoke " + plugin_id);
        co_return;
    }
    boost::asio::awaitable<void> revoke_plugin_grant_generation(std::string plugin_id,
                                                                std::uint64_t generation) override {
        // The generation at the end tells this entry, such as "revoke demo 2", from the plain
        // "revoke demo" of a whole plugin.
        record("revoke " + plugin_id + " " + std::to_string(generation));
        co_return;
    }
    boost::asio::awaitable<void> revoke_all_plugin_grants() override {
        record("revoke all");
        co_return;
    }

    struct Grant {
        std::string plugin_id;
        std::uint64_t generation;
        std::string token;
        std::uint32_t api_version;
    };

    // The grant with this token, as the gateway would find it.
    [[nodiscard]] std::optional<Grant> find_token(const std::string& token) const {
        std::lock_guard lock(mutex_);
        for (const auto& grant : grants_) {
            if (grant.token == token) return grant;
        }
        return std::nullopt;
    }
    // An unknown generation gives an empty string, not an error.
    [[nodiscard]] std::string token_of(std::uint64_t generation) const {
        std::lock_guard lock(mutex_);
        for (const auto& grant : grants_) {
            if (grant.generation == generation) return grant.token;
        }
        return {};
    }
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares whole entries, so "issue demo" does not match the logged "issue demo 1".
    [[nodiscard]] bool called(const std::string& call) const {
        std::lock_guard lock(mutex_);
        for (const auto& made : calls_) {
            if (made == call) return true;
        }
        return false;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::uint64_t counter_ = 0;
    std::vector<Grant> grants_;
    std::vector<std::string> calls_;
};

}  // namespace quorvane::testing
