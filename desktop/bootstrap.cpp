#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include "desktop/platform/folders.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"
#include "state/db/database.hpp"

namespace quorvane::desktop {

namespace {
constexpr const char* log_target = "desktop_lib::bootstrap";
}

struct Application {
    Folders folders;
    state::Database database;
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

    auto database = state::open_database(folders->application_data);
    if (!database) {
        log::error(log_target, "Database setup failed", {{"error", database.error().text()}});
        return nullptr;
    }
    log::info(log_target, "Database ready", {{"path", (folders->application_data / "db.sqlite").string()}});

    return std::make_shared<Application>(Application{std::move(*folders), std::move(*database)});
}

}  // namespace quorvane::desktop
