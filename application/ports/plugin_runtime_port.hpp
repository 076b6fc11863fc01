#pragma once

// The plugin processes as the plugin service drives them; the plugin runtime implements it. The
// plugin service is its only caller. Every asynchronous operation may run concurrently with the
// others; a generation names one spawn of a plugin, so a stale report never touches a newer one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "application/ports/plugin_catalog_port.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

enum class PluginRuntimeStatus : std::uint8_t { Available, Starting, Running, Disconnected, Stopped, Error };

// "available", "starting", "running", "disconnected", "stopped", "error".
[[nodiscard]] std::string_view status_text(PluginRuntimeStatus status);

// The last status recorded for one plugin; the texts are present only with Error.
struct PluginStatusEntry {
    PluginRuntimeStatus status = PluginRuntimeStatus::Available;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;

    friend bool operator==(const PluginStatusEntry&, const PluginStatusEntry&) = default;
};

using PluginStatusSnapshot = PluginStatusEntry;

// Starting, running or disconnected: a process exists or is being started.
[[nodiscard]] bool counts_as_running(PluginRuntimeStatus status);

class PluginRuntimePort {
public:
    using Outcome = boost::asio::awaitable<Result<void, domain::DomainError>>;

    virtual ~PluginRuntimePort() = default;

    virtual Outcome start_all() = 0;
    virtual Outcome stop_all() = 0;
    // An entry without `main` only records available; otherwise records starting and spawns a
    // process with a new generation.
    virtual Outcome start(CatalogEntry entry) = 0;
    virtual Outcome stop(std::string plugin_id) = 0;
    // Fail when the generation is not that of the plugin's live process.
    virtual Outcome mark_connected(std::string plugin_id, std::uint64_t generation) = 0;
    virtual Outcome mark_disconnected(std::string plugin_id, std::uint64_t generation) = 0;
    virtual Outcome stop_after_connection_failure(std::string plugin_id, std::uint64_t generation, std::string code,
                                                  std::string message) = 0;
    // A plugin never recorded reads as available with no texts.
    [[nodiscard]] virtual PluginStatusEntry status(std::string_view plugin_id) const = 0;
};

}  // namespace quorvane::application
