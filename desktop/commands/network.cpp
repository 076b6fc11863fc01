/*
 * Answers whether a port can be used, which local addresses exist and why the server failed to
 * start. The port question is settled from the recorded port of the application's own server
 * first, and by opening a test socket only when that does not match. The startup error is read
 * only after the startup outcome is known, which is why that command is a coroutine.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "desktop/adapters/system_query.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/port_check.hpp"
#include "desktop/lifecycle/lifecycle.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop {

bool can_listen_on(std::uint16_t port) {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failing to create the socket counts as unavailable, just like a port that is taken.
    if (socket_fd < 0) return false;
    // As a server would bind: a port left in TIME_WAIT is still usable.
    const int reuse = 1;
    (void)::setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Both steps are needed: on Linux, SO_REUSEADDR can let bind succeed beside another bound
    // socket that is not listening, while listen fails if that socket has since begun to.
    const bool bound = ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(socket_fd, 1) == 0;
    ::close(socket_fd);
    return bound;
}

// A record that holds no port yet compares unequal to any number, so the check falls through to
// the test socket.
bool is_port_available(const HttpPortRecord* recorded, std::uint16_t port) {
    // The application's own server holds it, and it stays usable for the application.
    if (recorded != nullptr && recorded->get() == std::optional<std::uint16_t>(port)) return true;
    return can_listen_on(port);
}

namespace commands {

void is_port_available(const CommandContext& context, const IpcCall& call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto port = args.port("port");
    if (!port) return call.responder->reject(std::move(port.error()));
    const bool available = desktop::is_port_available(context.runtime->http_port.get(), *port);
    call.responder->resolve(success_envelope(available ? "true" : "false"));
}

void get_addresses(const CommandContext&, const IpcCall& call) {
    const auto addresses = list_local_addresses();
    call.responder->resolve(envelope(addresses, [](const std::vector<std::string>& texts) {
        std::string out = "[";
        for (const auto& text : texts) {
            // The text starts as "[", so its size is 1 before the first address and a comma is
            // added only from the second one on.
            if (out.size() > 1) out += ',';
            json::append_string(out, text);
        }
        out += ']';
        return out;
    }));
}

boost::asio::awaitable<void> get_server_start_error(CommandContext context, IpcCall call) {
    // Reading the error before this wait could answer null while the server is still starting.
    co_await context.runtime->lifecycle->wait_for_startup_outcome();
    const auto text = context.runtime->server_start_error->get();
    call.responder->resolve(success_envelope(text ? json::quote(*text) : std::string("null")));
}

}  // namespace commands
}  // namespace quorvane::desktop
