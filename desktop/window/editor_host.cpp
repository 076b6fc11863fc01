/*
 * Starts and stops the local HTTP host of the editor page. Starting prepares the folders, binds a
 * loopback port, builds the address from the port, a random host name and a token, writes the two
 * private files, connects the host to the window layer and only then accepts connections. The
 * window layer reaches back through two callbacks, an event sink that sends to the open pages and
 * a reveal hook that opens the browser when there is none. The page list is shared between threads
 * and is used under pages_mutex.
 */
#include "desktop/window/editor_host.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "desktop/window/editor/connections.hpp"
#include "desktop/window/editor/host_state.hpp"
#include "desktop/window/editor/ipc_frame.hpp"
#include "desktop/window/editor/open_url.hpp"
#include "desktop/window/editor/page.hpp"
#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "kit/private_file.hpp"
#include "kit/private_folder.hpp"
#include "kit/secrets.hpp"

namespace quorvane::desktop {

namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using editor::log_target;
using State = EditorHost::State;

namespace {

// Empties a private folder of the host and makes it again, mode 0700.
std::error_code renew_private_folder(const fs::path& folder) {
    // remove_all does not treat a missing folder as an error, so a first start passes through here
    // as well.
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return error;
    return create_private_directories(folder);
}

}  // namespace

EditorHost::EditorHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

// An explicit stop() before destruction is fine: the second call returns at once.
EditorHost::~EditorHost() {
    stop();
}

std::uint16_t EditorHost::port() const {
    return state_->port;
}

const std::string& EditorHost::address() const {
    return state_->address;
}

const std::string& EditorHost::host() const {
    return state_->allowed_host;
}

void EditorHost::stop() {
    // The exchange lets exactly one caller do the work, even when two threads stop the host
    // together.
    if (state_->stopped.exchange(true)) return;
    // The updater's fetch options hold this same flag, so a fetch sees the change made here.
    state_->updates_abandoned->store(true);
    state_->app.set_event_sink({});
    state_->app.set_reveal_hook({});
    // The accept loop runs on this strand, so the close is posted there and does not touch the
    // acceptor alongside it. The captured state keeps the acceptor alive until then, even if the
    // EditorHost is already gone.
    net::post(state_->acceptor_strand, [state = state_] {
        boost::system::error_code ignored;
        state->acceptor->close(ignored);
    });
    {
        std::lock_guard lock(state_->pages_mutex);
        // This takes the window layer's mutex while pages_mutex is held. The layer calls the sink
        // and the reveal hook after releasing its own mutex, which keeps those paths from locking
        // the two in the opposite order.
        const bool restarting = state_->app.restarting();
        for (const auto& page : state_->pages) {
            // Set before the queue closes, so that whatever reacts to the closing already finds
            // the reason.
            page->restarting = restarting;
            page->outgoing.close();
        }
    }
    std::error_code ignored;
    fs::remove(state_->url_file, ignored);
    // Only a forwarding page that this run has written is removed.
    if (state_->forward_ready) fs::remove(state_->open_file, ignored);
}

Result<std::shared_ptr<EditorHost>, std::string> start_editor_host(
    const async::Executor& executor, AppHandle app, CommandContextProvider contexts,
    std::filesystem::path app_data_folder, LanPortGetter lan_port, EditorHostOptions options) {
    auto state = std::make_shared<State>(std::move(app));
    state->pool = executor;
    state->contexts = std::move(contexts);
    state->lan_port = std::move(lan_port);
    state->options = std::move(options);
    state->app_data = std::move(app_data_folder);
    state->uploads = state->app_data / editor_upload_folder;
    state->exports = state->app_data / editor_export_folder;
    state->url_file = state->app_data / editor_url_file;
    if (state->options.run_blocking) {
        // A copy of the options, so the shared stop flag can be added without changing the
        // caller's settings.
        UpdateFetchOptions fetch = state->options.update_fetch;
        fetch.abandoned = state->updates_abandoned;
        state->updater = std::make_unique<editor::UpdaterCalls>(editor::UpdaterBackend{
            .current_version = state->options.app_version,
            .settings = state->options.updater_settings,
            .run_blocking = state->options.run_blocking,
            .fetch = std::move(fetch),
        });
    }
    state->open_file = state->app_data / editor_open_file;

    // The folder itself comes first, since the upload and export folders and both files lie in it.
    if (const auto error = create_private_directories(state->app_data)) {
        return fail("could not create the application data folder: " + error.message());
    }
    for (const auto& folder : {state->uploads, state->exports}) {
        if (const auto error = renew_private_folder(folder)) {
            return fail("could not prepare " + folder.string() + ": " + error.message());
        }
    }
    state->token = random_hex(32);

    state->acceptor_strand = net::make_strand(executor);
    try {
        state->acceptor = std::make_unique<tcp::acceptor>(state->acceptor_strand);
        // Port 0 lets the system choose a free port, so the real number is known only after bind
        // and is read back below.
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
        state->acceptor->open(endpoint.protocol());
        state->acceptor->bind(endpoint);
        state->acceptor->listen();
        state->port = state->acceptor->local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        return fail("could not start the editor host: " + std::string(error.what()));
    }
    // Built after the bind because the allowed host and origin contain the port. With port 40000
    // the allowed host looks like "q<16 hex>.localhost:40000".
    state->host_name = "q" + random_hex(8) + ".localhost";
    state->allowed_host = state->host_name + ":" + std::to_string(state->port);
    state->allowed_origin = "http://" + state->allowed_host;
    // The token stands in the fragment, which a browser does not send as part of a request.
    state->address = state->allowed_origin + "/#token=" + state->token;

    // Both files are removed when the host stops: they need not outlast a crash.
    if (auto written =
            replace_private_file(state->url_file, state->address + "\n", Lasting::WhileTheProcessRuns);
        !written) {
        return fail("could not write " + state->url_file.string() + ": " + written.error().code.message());
    }

    const std::string forward =
        "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
        state->address + "\"><title>Quorvane</title>\n";
    // Without it the editor still runs; a reveal then only logs.
    if (auto written = replace_private_file(state->open_file, forward, Lasting::WhileTheProcessRuns);
        !written) {
        log::warn(log_target, "Could not write the editor's forwarding page",
                  {{"path", state->open_file.string()}, {"error", written.error().code.message()}});
    } else {
        state->forward_ready = true;
    }

    // The callbacks hold the state weakly. The state owns an AppHandle, which shares the layer's
    // state, which stores the callbacks; a strong capture would close that circle and nothing in
    // it would be freed.
    std::weak_ptr<State> weak = state;
    {
        std::lock_guard lock(state->pages_mutex);
        // No page is connected yet, so this turns the layer's initial "heard" off until a page
        // changes it.
        state->app.set_events_heard(!state->pages.empty());
    }
    state->app.set_event_sink(
        [weak](std::string_view event, std::string payload) -> Result<void, std::string> {
            const auto host = weak.lock();
            if (!host) return {};
            // The frame is built once, before the lock, and the same one goes to every page.
            const auto frame = editor::event_frame(event, payload);
            std::lock_guard lock(host->pages_mutex);
            // A failed send is ignored, so one page cannot keep the event from the others.
            for (const auto& page : host->pages) (void)page->send(frame);
            return {};
        });

    // The window is the page in the user's browser: with none open, revealing opens one. An open
    // page stays as it is, so a reveal does not stack tabs.
    state->app.set_reveal_hook([weak] {
        const auto host = weak.lock();
        if (!host || host->stopped.load()) return;
        {
            // The lock covers only the look at the list and is released before the system opener
            // is called.
            std::lock_guard lock(host->pages_mutex);
            if (!host->pages.empty()) return;
        }
        if (!host->forward_ready) {
            log::info(log_target, "The editor page was not opened", {{"reason", "no forwarding page"}});
            return;
        }
        if (auto opened = editor::open_with_system(host->open_file.string()); !opened) {
            log::info(log_target, "The editor page was not opened", {{"reason", opened.error()}});
        }
    });

    // Accepting comes last: a browser that connects after listen() waits in the backlog until the
    // state is complete.
    async::spawn(state->acceptor_strand, editor::accept_loop(state), "editor_host_accept");
    if (state->options.print_address) {
        std::printf("Quorvane editor: %s\n", state->address.c_str());
        // Output to a pipe is buffered, so without the flush a reader could wait long for the
        // address.
        std::fflush(stdout);
    }
    // Only the port is logged, since the address contains the token.
    log::info(log_target, "Editor host started", {{"port", static_cast<std::int64_t>(state->port)}});
    return std::make_shared<EditorHost>(std::move(state));
}

}  // namespace quorvane::desktop
