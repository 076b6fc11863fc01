/*
 * Maps a plugin runtime status to fixed text and groups the statuses that count as running, using
 * nothing but the value passed in.
 */
#include "application/ports/plugin_runtime_port.hpp"

namespace quorvane::application {

std::string_view status_text(PluginRuntimeStatus status) {
    switch (status) {
        case PluginRuntimeStatus::Available: return "available";
        case PluginRuntimeStatus::Starting: return "starting";
        case PluginRuntimeStatus::Running: return "running";
        case PluginRuntimeStatus::Disconnected: return "disconnected";
        case PluginRuntimeStatus::Stopped: return "stopped";
        case PluginRuntimeStatus::Error: return "error";
    }
    // Reached only by a value outside the enumerators, which then reads like the default status.
    return "available";
}

bool counts_as_running(PluginRuntimeStatus status) {
    return status == PluginRuntimeStatus::Starting || status == PluginRuntimeStatus::Running ||
           status == PluginRuntimeStatus::Disconnected;
}

}  // namespace quorvane::application
