#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include "desktop/platform/folders.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::bootstrap";
}

struct Application {
    Folders folders;
};

std::shared_ptr<Application> bootstrap_setup(WindowLayer& /*window_layer*/) {
    // Everything the process creates (database, stores, control file, logs) is private to the user.
    ::umask(077);
    log::set_filter_from_environment();
    log::info(log_target, "setup started");

    auto folders = resolve_folders(current_folder_environment());
    if (!folders) {
        log::error(log_target, "panic", {{"error", folders.error()}});
        return nullptr;
    }
    if (auto created = create_private_folder(folders->application_data); !created) {
        log::error(log_target, "panic", {{"error", created.error()}});
        return nullptr;
    }
    log::info(log_target, "Folders resolved",
              {{"application_data", folders->application_data.string()}, {"resources", folders->resources.string()}});

    auto application = std::make_shared<Application>();
    application->folders = std::move(*folders);
    return application;
}

}  // namespace quorvane::desktop
