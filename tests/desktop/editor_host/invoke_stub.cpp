// The application's command table as these tests need it: "echo" answers its arguments,
// "emit_then_answer" emits an event before it answers; every other name is unknown.

#include "desktop/commands/invoke.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop {

bool invoke_handler(const CommandContext& context, IpcCall call) {
    if (call.command == "echo") {
        call.responder->resolve(json::write(call.args));
        return true;
    }
    if (call.command == "emit_then_answer") {
        (void)context.app.emit("before-answer", "{\"n\":1}");
        call.responder->resolve("true");
        return true;
    }
    return false;
}

}  // namespace quorvane::desktop
