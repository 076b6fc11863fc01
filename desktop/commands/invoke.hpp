#pragma once

// How an editor call enters the application's own commands. The editor host reads a call frame
// and hands it over here; window-layer commands ("plugin:<service>|<command>") stay with the host.

#include <memory>
#include <string>

#include "desktop/window/window_layer.hpp"
#include "kit/async/executors.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop {

struct AppServices;
struct AppRuntime;

// Answers one call exactly once: with a JSON text (the page's promise resolves) or with a
// rejection text (it rejects). Safe from any thread.
class IpcResponder {
public:
    virtual ~IpcResponder() = default;
    virtual void resolve(std::string result_json) = 0;
    virtual void reject(std::string text) = 0;
};

struct IpcCall {
    std::string command;
    // The call's arguments: a JSON object, or a raw byte payload the page sent instead.
    json::Value args;
    bool raw_payload = false;
    std::shared_ptr<IpcResponder> responder;
};

// What every command reaches the system through.
struct CommandContext {
    AppHandle app;
    std::shared_ptr<AppServices> services;
    std::shared_ptr<AppRuntime> runtime;
    // The task pool that runs the commands started as tasks.
    async::PoolExecutor tasks;
};

// True when the name is one of the application's commands and the call was taken over (answered,
// or handed to a task that will answer it). False leaves the call unanswered: the caller rejects it
// with "Command <name> not found".
[[nodiscard]] bool invoke_handler(const CommandContext& context, IpcCall call);

}  // namespace quorvane::desktop
