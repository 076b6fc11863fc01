#include "desktop/lib.hpp"

#include <memory>

#include "desktop/bootstrap.hpp"
#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop_lib {

int run() {
    desktop::WindowLayer window_layer;
    std::shared_ptr<desktop::Application> application;
    const int code = window_layer.run([&] {
        application = desktop::bootstrap_setup(window_layer);
        return application != nullptr;
    });
    log::info("desktop_lib::lifecycle", "Application exiting", {{"code", code}});
    return code;
}

}  // namespace quorvane::desktop_lib
