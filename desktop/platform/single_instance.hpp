#pragma once

// One running application per user: an exclusive flock on a lock file in the application data
// folder, and a private (0600) Unix socket beside it through which a second launch asks the
// running one to reveal its main window. When the folder's path is too long for a socket address,
// the socket has an abstract name derived from the folder instead; either way each end accepts
// only a peer of the same user.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/result.hpp"

namespace quorvane::desktop {

inline constexpr std::string_view instance_lock_name = "quorvane.lock";
inline constexpr std::string_view instance_socket_name = "quorvane.sock";

enum class InstanceRequest { Reveal };

// The one request a second launch sends: exactly "reveal\n". Anything else is refused.
[[nodiscard]] std::optional<InstanceRequest> parse_instance_request(std::string_view bytes);

// Held by the running application: the lock, and the socket once `serve` was called.
class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Answers second launches on a thread of its own; `on_reveal` runs on that thread for each
    // accepted reveal request of a process of the same user.
    [[nodiscard]] Result<void, std::string> serve(std::function<void()> on_reveal);
    // Stops serving, removes the socket and releases the lock (before a restart).
    void release();

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Another copy holds the lock; it was asked to reveal its window (`revealed` false when it did not
// answer).
struct OtherInstanceRunning {
    bool revealed = false;
};

using InstanceClaim = std::variant<std::unique_ptr<SingleInstance>, OtherInstanceRunning>;

// Creates the folder (private) when missing, then takes the lock; when another process holds it,
// asks that one to reveal its window instead. Fails only when the lock file cannot be used.
[[nodiscard]] Result<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder);

}  // namespace quorvane::desktop
