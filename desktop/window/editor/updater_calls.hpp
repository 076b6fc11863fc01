#pragma once

// The window layer's updater commands: "check" asks the configured feed and answers null or an
// offer; "download" fetches the offer's package and keeps it only when its signature verifies;
// "install" and "download_and_install" end with the installer's failure, since the installer is
// Windows-only. The feed and key are read anew for every check, so a changed setting applies at
// once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/config/app_config.hpp"
#include "desktop/config/update_check.hpp"

namespace quorvane::json {
class Value;
}

namespace quorvane::desktop {
class IpcResponder;
}

namespace quorvane::desktop::editor {

struct UpdaterBackend {
    std::string current_version;
    std::function<UpdaterSettings()> settings;
    // Runs the blocking network work away from the caller's thread.
    std::function<void(std::function<void()>)> run_blocking;
    UpdateFetchOptions fetch;
};

class UpdaterCalls {
public:
    explicit UpdaterCalls(UpdaterBackend backend);
    ~UpdaterCalls();
    UpdaterCalls(const UpdaterCalls&) = delete;
    UpdaterCalls& operator=(const UpdaterCalls&) = delete;

    [[nodiscard]] static bool handles(const std::string& command);
    // Answers through the responder, at once or from the blocking work.
    void call(const std::string& command, const json::Value& args, std::shared_ptr<IpcResponder> responder);

    struct Offers;

private:
    UpdaterBackend backend_;
    std::shared_ptr<Offers> offers_;
};

}  // namespace quorvane::desktop::editor
