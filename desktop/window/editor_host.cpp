#include "desktop/window/editor_host.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/window/editor/asset_table.hpp"
#include "desktop/window/editor/capability.hpp"
#include "desktop/window/editor/file_name.hpp"
#include "desktop/window/editor/ipc_frame.hpp"
#include "desktop/window/editor/updater_calls.hpp"
#include "kit/async/channel.hpp"
#include "kit/async/spawn.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "kit/private_file.hpp"
#include "kit/private_folder.hpp"
#include "kit/request_path.hpp"
#include "kit/secrets.hpp"
#include "kit/uuid.hpp"
#include "kit/log/line_throttle.hpp"
#include "server/control/peer_owner.hpp"
#include "server/socket/frame_watch.hpp"

extern char** environ;

namespace quorvane::desktop {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view log_target = "desktop_lib::editor_host";
constexpr std::size_t request_body_limit = 64 * 1024;
constexpr std::size_t served_file_limit = std::size_t{256} << 20;
constexpr auto request_timeout = std::chrono::seconds(30);
// A read buffer keeps at most this much capacity between messages; a page's one large message
// must not stay allocated while the page idles.
constexpr std::size_t kept_read_capacity = 16 * 1024;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// A page's TCP stream is watched as the LAN server's are, so a close code no endpoint may send
// is answered with 1002 rather than echoed.
using Socket = websocket::stream<server::WatchedStream>;

// Decoded once; a NUL would cut the path short in the system calls, so it is refused.
std::optional<std::string> decode_target(std::string_view text) {
    auto decoded = percent_decode(text);
    if (decoded && decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

std::string file_content_type(const fs::path& path) {
    auto extension = path.extension().string();
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".webp") return "image/webp";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".ico") return "image/x-icon";
    if (extension == ".bmp") return "image/bmp";
    return "application/octet-stream";
}

// Reads a regular file without following a final link; nothing for anything else.
std::optional<std::string> read_regular_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= served_file_limit) {
        std::string content(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failed = true;
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        if (!failed) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

// Empties a private folder of the host and makes it again, mode 0700.
std::error_code renew_private_folder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return error;
    return create_private_directories(folder);
}

// One open page. What waits for its writer is bounded: a page that stops reading while events
// keep coming is cut off instead of growing the queue without limit.
struct Page {
    Page(std::size_t bytes, std::size_t frames) : backlog_bytes(bytes), backlog_frames(frames) {}

    async::Channel<std::string> outgoing;
    const std::size_t backlog_bytes;
    const std::size_t backlog_frames;
    std::atomic<std::size_t> queued_bytes{0};
    std::atomic<std::size_t> queued_frames{0};
    std::atomic<bool> overflowed{false};
    // Closes the page's socket on its own strand; set before the page is registered.
    std::function<void()> cut;
    // Set before a stop that restarts the application: the close then tells the page so, since
    // the editor comes back under a new address the page cannot know.
    std::atomic<bool> restarting{false};

    bool send(std::string frame) {
        if (overflowed.load()) return false;
        const auto size = frame.size();
        const auto bytes = queued_bytes.fetch_add(size) + size;
        const auto frames = queued_frames.fetch_add(1) + 1;
        if (bytes > backlog_bytes || frames > backlog_frames) {
            if (!overflowed.exchange(true)) {
                log::warn(log_target, "An editor page stopped reading; closing it",
                          {{"queued_bytes", static_cast<std::int64_t>(bytes)},
                           {"queued_frames", static_cast<std::int64_t>(frames)}});
                outgoing.close();
                if (cut) cut();
            }
            return false;
        }
        if (!outgoing.send(std::move(frame))) {
            taken(size);
            return false;
        }
        return true;
    }
    // The writer took a frame of `size` bytes off the queue.
    void taken(std::size_t size) {
        queued_bytes.fetch_sub(size);
        queued_frames.fetch_sub(1);
    }
};

// Answers one call once, through the page's outgoing queue (so it follows every event emitted
// before it).
class PageResponder final : public IpcResponder {
public:
    PageResponder(std::shared_ptr<Page> page, std::int64_t id) : page_(std::move(page)), id_(id) {}
    void resolve(std::string result_json) override {
        if (answered_.exchange(true)) return;
        (void)page_->send(editor::answer_frame(id_, result_json));
    }
    void reject(std::string text) override {
        if (answered_.exchange(true)) return;
        (void)page_->send(editor::rejection_frame(id_, text));
    }

private:
    std::shared_ptr<Page> page_;
    std::int64_t id_;
    std::atomic<bool> answered_{false};
};

}  // namespace

struct EditorHost::State {
    async::Executor pool;
    AppHandle app;
    CommandContextProvider contexts;
    LanPortGetter lan_port;
    EditorHostOptions options;
    fs::path app_data;
    fs::path uploads;
    fs::path exports;
    fs::path url_file;
    fs::path open_file;
    std::string token;
    std::uint16_t port = 0;
    std::string address;
    // "q<16 hex>.localhost", new at every launch; the Host header must be exactly it with the
    // port, so a rebound name never passes, and the cookie is scoped to it alone.
    std::string host_name;
    std::string allowed_host;
    std::string allowed_origin;
    // The secrets the page was given for the token, newest last; a few, for a few open pages.
    std::mutex sessions_mutex;
    std::deque<std::string> sessions;
    // Connections being served (pages included), against the options' limit.
    std::atomic<std::size_t> connections{0};
    async::Executor acceptor_strand;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::atomic<bool> stopped{false};
    // Connections closed at accept because another user's socket opened them.
    log::LineThrottle refusals;
    log::LineThrottle accept_failures;
    std::atomic<std::uint64_t> next_listener{1};
    std::unique_ptr<editor::UpdaterCalls> updater;
    // Set at stop: update requests still running give up instead of holding the exit.
    std::shared_ptr<std::atomic<bool>> updates_abandoned = std::make_shared<std::atomic<bool>>(false);
    bool forward_ready = false;
    // Guards `pages`; held while an event is queued to every page, so all pages see one order.
    std::mutex pages_mutex;
    std::vector<std::shared_ptr<Page>> pages;

    explicit State(AppHandle handle) : app(std::move(handle)) {}
};

namespace {

using State = EditorHost::State;

using Header = http::request_header<>;

constexpr std::size_t session_limit = 16;

bool host_header_allowed(const State& state, const Header& request) {
    return request[http::field::host] == state.allowed_host;
}

bool origin_allowed(const State& state, const Header& request) {
    const auto found = request.find(http::field::origin);
    if (found == request.end()) return true;
    return found->value() == state.allowed_origin;
}

bool known_session(State& state, std::string_view secret) {
    std::lock_guard lock(state.sessions_mutex);
    bool known = false;
    // Every secret is compared, so the time taken says nothing about which one matched.
    for (const auto& session : state.sessions) known = same_secret(secret, session) || known;
    return known;
}

std::string new_session(State& state) {
    auto secret = random_hex(32);
    std::lock_guard lock(state.sessions_mutex);
    state.sessions.push_back(secret);
    while (state.sessions.size() > session_limit) state.sessions.pop_front();
    return secret;
}

// A session cookie the host gave out, or the launch token as a bearer credential.
bool authorized(State& state, const Header& request) {
    if (const auto found = request.find(http::field::authorization); found != request.end()) {
        const auto value = std::string_view(found->value());
        if (value.starts_with("Bearer ") && same_secret(trim_blanks(value.substr(7)), state.token)) return true;
    }
    for (auto found = request.find(http::field::cookie);
         found != request.end() && found->name() == http::field::cookie; ++found) {
        std::string_view cookies = found->value();
        while (!cookies.empty()) {
            const auto end = cookies.find(';');
            const auto pair = trim_blanks(cookies.substr(0, end));
            cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || pair.substr(0, equals) != editor_cookie_name) continue;
            if (known_session(state, pair.substr(equals + 1))) return true;
        }
    }
    return false;
}

std::string content_security_policy(const State& state) {
    std::string scripts;
    for (const auto hash : editor::script_hashes()) {
        scripts += ' ';
        scripts += hash;
    }
    std::string lan_images;
    std::string lan_frames;
    if (const auto lan = state.lan_port ? state.lan_port() : std::nullopt) {
        const auto port = std::to_string(*lan);
        lan_images = " http://127.0.0.1:" + port + " http://localhost:" + port;
        lan_frames = " http://127.0.0.1:" + port + "/plugin/ http://localhost:" + port + "/plugin/";
    }
    const auto self_port = std::to_string(state.port);
    return "default-src 'none'; script-src" + scripts +
           " 'strict-dynamic'; style-src 'self' 'unsafe-inline'; " +
           "img-src 'self' data: blob:" + lan_images + "; font-src 'self'; frame-src" +
           (lan_frames.empty() ? std::string(" 'none'") : lan_frames) + "; connect-src 'self' ws://" +
           state.allowed_host + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// For a request whose body is read or not yet: only its head is used.
template <typename Message>
Response plain_response(const Message& request, http::status status, std::string body = {}) {
    Response response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

bool accepts_brotli(const Request& request) {
    std::string_view accepted = request[http::field::accept_encoding];
    while (!accepted.empty()) {
        const auto end = accepted.find(',');
        auto coding = trim_blanks(accepted.substr(0, end));
        accepted = end == std::string_view::npos ? std::string_view() : accepted.substr(end + 1);
        const auto parameters = coding.find(';');
        const auto name = trim_blanks(coding.substr(0, parameters));
        if (name != "br") continue;
        // "br;q=0" refuses it.
        return parameters == std::string_view::npos || trim_blanks(coding.substr(parameters + 1)) != "q=0";
    }
    return false;
}

Response page_response(const State& state, const Request& request, std::string_view path) {
    const auto* entry = editor::resolve_page_request(path);
    if (entry == nullptr) return plain_response(request, http::status::not_found, "asset not found");
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, entry->content_type);
    response.set("Content-Security-Policy", content_security_policy(state));
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::vary, "Accept-Encoding");
    response.set(http::field::cache_control,
                 entry->path == "/index.html" ? "no-cache" : "max-age=31536000, immutable");
    if (accepts_brotli(request)) {
        response.set(http::field::content_encoding, "br");
        response.body().assign(reinterpret_cast<const char*>(entry->packed), entry->packed_size);
    } else {
        auto bytes = editor::unpack_asset(*entry);
        if (!bytes) return plain_response(request, http::status::internal_server_error, bytes.error());
        response.body() = std::move(*bytes);
    }
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

Response file_response(const Request& request, const std::string& bytes, const std::string& content_type) {
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, content_type);
    response.set("X-Content-Type-Options", "nosniff");
    // A stored SVG opened on its own must not run script with the page's origin.
    response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    response.set(http::field::cache_control, "no-cache");
    response.body() = bytes;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

// "/asset/<path below the data folder>": only regular files inside files/ or icons/.
Response asset_response(const State& state, const Request& request, std::string_view target) {
    const auto not_found = [&] {
        return plain_response(request, http::status::not_found, "asset not found");
    };
    const auto decoded = decode_target(target);
    if (!decoded || decoded->empty() || decoded->front() == '/') return not_found();
    std::error_code error;
    const auto path = fs::canonical(state.app_data / *decoded, error);
    if (error) return not_found();
    bool allowed = false;
    for (const char* folder : {"files", "icons"}) {
        const auto root = fs::canonical(state.app_data / folder, error);
        if (!error && lies_below(root, path)) allowed = true;
    }
    if (!allowed) return not_found();
    const auto bytes = read_regular_file(path);
    if (!bytes) return not_found();
    return file_response(request, *bytes, file_content_type(path));
}

Response download_response(const State& state, const Request& request, std::string_view target) {
    const auto not_found = [&] { return plain_response(request, http::status::not_found, "file not found"); };
    const auto name = decode_target(target);
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
        return not_found();
    }
    std::error_code path_error;
    std::error_code root_error;
    const auto path = fs::canonical(state.exports / *name, path_error);
    const auto root = fs::canonical(state.exports, root_error);
    if (path_error || root_error || !lies_below(root, path)) return not_found();
    const auto bytes = read_regular_file(path);
    if (!bytes) return not_found();
    auto response = file_response(request, *bytes, "application/octet-stream");
    const auto offered = editor::portable_file_name(*name, "export", editor::download_name_limit);
    response.set(http::field::content_disposition, editor::attachment_disposition(offered));
    return response;
}

// The stored name for an upload: "name=<wanted>" in the query, made safe.
fs::path upload_path(const State& state, std::string_view query) {
    std::string wanted;
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.starts_with("name=")) {
            if (auto decoded = decode_target(pair.substr(5))) wanted = std::move(*decoded);
        }
    }
    // The name after "<uuid>-" still fits a file system's bound.
    const std::string prefix = new_uuid_v4() + "-";
    return state.uploads /
           (prefix + editor::portable_file_name(wanted, "upload", editor::file_name_limit - prefix.size()));
}

// `POST /session` with {"token":"<token>"}.
Response session_response(State& state, const Request& request) {
    auto parsed = json::parse(request.body());
    bool matches = false;
    if (parsed && parsed->is_object() && parsed->if_object()->size() == 1) {
        if (const auto* token = parsed->if_object()->find("token"); token && token->is_string()) {
            matches = same_secret(*token->if_string(), state.token);
        }
    }
    if (!matches) return plain_response(request, http::status::forbidden, "forbidden");
    Response response(http::status::no_content, request.version());
    response.set(http::field::set_cookie, std::string(editor_cookie_name) + "=" + new_session(state) +
                                              "; HttpOnly; SameSite=Strict; Path=/");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

// `GET /session`: whether the request carries a session, so a page opened without its token can
// say how to reach the editor instead of failing on every call. It tells only what the asker holds.
Response session_status(State& state, const Request& request) {
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = authorized(state, request) ? "{\"session\":true}" : "{\"session\":false}";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

Response route(State& state, const Request& request) {
    const std::string_view target = request.target();
    const auto query_at = target.find('?');
    const auto path = target.substr(0, query_at);
    const auto method = request.method();

    if (path == "/session") {
        if (method == http::verb::get) return session_status(state, request);
        if (method != http::verb::post) return plain_response(request, http::status::method_not_allowed);
        return session_response(state, request);
    }
    const bool guarded =
        path == "/ipc" || path == "/upload" || path.starts_with("/asset/") || path.starts_with("/download/");
    if (guarded && !authorized(state, request))
        return plain_response(request, http::status::forbidden, "forbidden");
    if (method != http::verb::get && method != http::verb::head) {
        return plain_response(request, http::status::method_not_allowed);
    }
    if (path == "/ipc")
        return plain_response(request, http::status::upgrade_required, "expected a WebSocket");
    if (path.starts_with("/asset/")) return asset_response(state, request, path.substr(7));
    if (path.starts_with("/download/")) return download_response(state, request, path.substr(10));
    return page_response(state, request, path);
}

std::string quoted_json(std::string_view text) {
    return json::quote(text);
}

const std::string* string_argument(const json::Value& args, std::string_view key) {
    const auto* object = args.if_object();
    const auto* value = object ? object->find(key) : nullptr;
    return value ? value->if_string() : nullptr;
}

std::string invalid_argument(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

// Hands the address to the desktop's handler without a shell; the child is reaped aside.
Result<void, std::string> open_with_system(const std::string& url) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return fail(std::string("no display to open the address on"));
    }
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (spawned != 0)
        return fail("could not run xdg-open: " + std::error_code(spawned, std::generic_category()).message());
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

void window_layer_call(State& state, const std::string& command, const json::Value& args,
                       const std::shared_ptr<IpcResponder>& responder) {
    const auto service_end = command.find('|');
    const auto name = service_end == std::string::npos ? std::string() : command.substr(service_end + 1);
    if (command == "plugin:event|listen") {
        if (string_argument(args, "event") == nullptr)
            return responder->reject(invalid_argument(name, "event"));
        // Every page receives every event; the page keeps its own handlers, so the id only pairs
        // a listen with its unlisten.
        return responder->resolve(std::to_string(state.next_listener.fetch_add(1)));
    }
    if (command == "plugin:event|unlisten") {
        if (string_argument(args, "event") == nullptr)
            return responder->reject(invalid_argument(name, "event"));
        return responder->resolve("null");
    }
    if (command == "plugin:app|version") return responder->resolve(quoted_json(state.options.app_version));
    // The LAN server's port as bound, which the page builds its addresses of that server with
    // (the settings may name another until a restart, or 0); null while it is not running.
    if (command == "plugin:app|server_port") {
        const auto lan = state.lan_port ? state.lan_port() : std::nullopt;
        return responder->resolve(lan ? std::to_string(*lan) : std::string("null"));
    }
    if (command == "plugin:window|show") {
        const auto window = state.app.window(main_window_label);
        if (!window) return responder->reject("window not found");
        if (auto shown = window->show(); !shown) return responder->reject(shown.error());
        return responder->resolve("null");
    }
    if (command == "plugin:path|resolve_directory") {
        const auto* directory = string_argument(args, "directory");
        if (directory == nullptr) return responder->reject(invalid_argument(name, "directory"));
        fs::path base;
        if (*directory == "AppData" || *directory == "AppLocalData" || *directory == "AppConfig" ||
            *directory == "AppCache") {
            base = state.app_data;
        } else if (*directory == "AppLog") {
            base = state.app_data / "logs";
        } else {
            return responder->reject("unknown path");
        }
        if (const auto* relative = string_argument(args, "path"); relative && !relative->empty()) {
            const fs::path joined = fs::path(*relative).lexically_normal();
            if (joined.is_absolute() || joined.begin() == joined.end() || *joined.begin() == "..") {
                return responder->reject("path outside the application's folders");
            }
            base /= joined;
        }
        return responder->resolve(quoted_json(base.string()));
    }
    if (command == "plugin:dialog|save") {
        std::string wanted;
        // The filters' extensions: a suggested name that ends in one keeps it whatever comes before.
        std::vector<std::string> file_types;
        if (const auto* object = args.if_object()) {
            if (const auto* options = object->find("options"); options && options->is_object()) {
                if (const auto* path = options->if_object()->find("defaultPath"); path && path->is_string()) {
                    wanted = *path->if_string();
                }
                static const json::Array no_filters;
                const auto* filters = options->if_object()->find("filters");
                for (const auto& filter : filters && filters->is_array() ? *filters->if_array() : no_filters) {
                    const auto* extensions = filter.is_object() ? filter.if_object()->find("extensions") : nullptr;
                    if (extensions == nullptr || !extensions->is_array()) continue;
                    for (const auto& extension : *extensions->if_array()) {
                        if (extension.is_string()) file_types.push_back(*extension.if_string());
                    }
                }
            }
        }
        // The written file is then offered to the browser as a download under the same name.
        const auto name =
            editor::portable_file_name(wanted, "export", editor::download_name_limit, file_types);
        return responder->resolve(quoted_json((state.exports / name).string()));
    }
    if (command == "plugin:dialog|open" || command == "plugin:dialog|ask" ||
        command == "plugin:dialog|confirm" || command == "plugin:dialog|message") {
        return responder->reject("this dialog is drawn by the page");
    }
    if (command == "plugin:opener|open_url") {
        const auto* url = string_argument(args, "url");
        if (url == nullptr) return responder->reject(invalid_argument(name, "url"));
        if (!editor::opener_allows(*url)) return responder->reject("Not allowed to open url " + *url);
        if (auto opened = open_with_system(*url); !opened) return responder->reject(opened.error());
        return responder->resolve("null");
    }
    if (editor::UpdaterCalls::handles(command) && state.updater)
        return state.updater->call(command, args, responder);
    responder->reject(editor::not_found_text(command));
}

void handle_frame(State& state, const std::shared_ptr<Page>& page, log::LineThrottle& warnings,
                  std::string_view text) {
    auto frame = editor::read_ipc_frame(text);
    if (!frame) {
        if (frame.error().id) {
            (void)page->send(editor::refusal_frame(frame.error()));
        } else if (const auto held = warnings.admit()) {
            log::warn(log_target, "Dropped an unreadable call frame",
                      {{"error", frame.error().text}, {"held_back", static_cast<std::int64_t>(*held)}});
        }
        return;
    }
    auto responder = std::make_shared<PageResponder>(page, frame->id);
    if (editor::is_window_layer_command(frame->cmd)) {
        if (!editor::capability_allows(main_window_label, frame->cmd)) {
            return responder->reject(editor::not_allowed_text(frame->cmd));
        }
        return window_layer_call(state, frame->cmd, frame->args, responder);
    }
    auto context = state.contexts ? state.contexts() : std::nullopt;
    if (!context) return responder->reject("the application is still starting");
    const auto command = frame->cmd;
    bool taken = false;
    try {
        taken = invoke_handler(*context, IpcCall{command, std::move(frame->args), false, responder});
    } catch (const std::exception& error) {
        log::error(log_target, "An editor command failed", {{"command", command}, {"error", error.what()}});
        return responder->reject("internal error");
    }
    if (!taken) responder->reject(editor::not_found_text(command));
}

net::awaitable<void> write_page(std::shared_ptr<Socket> socket, std::shared_ptr<Page> page) {
    try {
        while (auto frame = co_await page->outgoing.receive()) {
            page->taken(frame->size());
            socket->text(true);
            co_await socket->async_write(net::buffer(*frame), net::use_awaitable);
        }
        const websocket::close_reason reason(websocket::close_code::going_away,
                                             page->restarting.load() ? editor_restart_reason : "");
        co_await socket->async_close(reason, net::use_awaitable);
    } catch (const boost::system::system_error&) {
        // The page went away; the reader ends too.
    }
    page->outgoing.close();
}

net::awaitable<void> run_page(std::shared_ptr<State> state, std::shared_ptr<Socket> socket) {
    auto page = std::make_shared<Page>(state->options.page_backlog_bytes, state->options.page_backlog_frames);
    page->cut = [weak = std::weak_ptr<Socket>(socket)] {
        const auto held = weak.lock();
        if (!held) return;
        net::post(held->get_executor(), [held] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*held).socket().close(ignored);
        });
    };
    {
        std::lock_guard lock(state->pages_mutex);
        if (state->stopped) page->outgoing.close();
        state->pages.push_back(page);
        state->app.set_events_heard(true);
    }
    async::spawn(socket->get_executor(), write_page(socket, page), "editor_page_writer");
    beast::flat_buffer buffer;
    // A line a second: a page that keeps sending garbage cannot fill the log.
    log::LineThrottle warnings{std::chrono::seconds(1)};
    try {
        while (true) {
            co_await socket->async_read(buffer, net::use_awaitable);
            if (!socket->got_text()) {
                buffer.consume(buffer.size());
                if (buffer.capacity() > kept_read_capacity) buffer.shrink_to_fit();
                continue;
            }
            const auto data = buffer.cdata();
            handle_frame(*state, page, warnings,
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
            buffer.consume(buffer.size());
            if (buffer.capacity() > kept_read_capacity) buffer.shrink_to_fit();
        }
    } catch (const boost::system::system_error&) {
        // Closed by the page, the writer or the stop.
    }
    page->outgoing.close();
    std::lock_guard lock(state->pages_mutex);
    std::erase(state->pages, page);
    state->app.set_events_heard(!state->pages.empty());
}

// A refusal sent before the body was read: the connection cannot be reused after it.
template <typename Message>
net::awaitable<void> refuse(beast::tcp_stream& stream, const Message& request, http::status status,
                            std::string body) {
    auto response = plain_response(request, status, std::move(body));
    response.keep_alive(false);
    co_await http::async_write(stream, response, net::use_awaitable);
}

bool guarded_path(std::string_view path) {
    return path == "/ipc" || path == "/upload" || path.starts_with("/asset/") ||
           path.starts_with("/download/");
}

// Streams an accepted upload into its private file; gives the response.
net::awaitable<Response> receive_upload(std::shared_ptr<State> state, beast::tcp_stream& stream,
                                        beast::flat_buffer& buffer,
                                        http::request_parser<http::empty_body>& header,
                                        std::string_view query) {
    const auto path = upload_path(*state, query);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        log::error(log_target, "Failed to store an uploaded file",
                   {{"error", std::error_code(errno, std::generic_category()).message()}});
        auto response = plain_response(header.get(), http::status::internal_server_error,
                                       "the upload could not be stored");
        response.keep_alive(false);
        co_return response;
    }
    http::request_parser<http::file_body> parser(std::move(header));
    parser.body_limit(state->options.upload_limit);
    boost::system::error_code error;
    {
        beast::file file;
        file.native_handle(descriptor);
        parser.get().body().reset(std::move(file), error);
    }
    if (!error)
        co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, error));
    parser.get().body().close();
    if (error) {
        std::error_code ignored;
        fs::remove(path, ignored);
        if (error != http::error::body_limit) throw boost::system::system_error(error);
        auto response = plain_response(parser.get(), http::status::payload_too_large, "too large");
        response.keep_alive(false);
        co_return response;
    }
    json::Object body;
    body.add("path", json::Value(path.string()));
    auto response = plain_response(parser.get(), http::status::ok, json::write(json::Value(std::move(body))));
    response.set(http::field::content_type, "application/json");
    co_return response;
}

net::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
    // Counted for the whole connection, a page's socket included.
    struct Held {
        std::atomic<std::size_t>& count;
        ~Held() { count.fetch_sub(1); }
    } held{state->connections};
    const bool over_limit = state->connections.fetch_add(1) + 1 > state->options.connection_limit;
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        if (over_limit) {
            stream.expires_after(std::chrono::seconds(5));
            http::response<http::string_body> busy(http::status::service_unavailable, 11);
            busy.set(http::field::content_type, "text/plain; charset=utf-8");
            busy.body() = "busy";
            busy.keep_alive(false);
            busy.prepare_payload();
            co_await http::async_write(stream, busy, net::use_awaitable);
        }
        // Set once a request on this connection carried the session: until then the peer has
        // shown nothing, and a header that trickles in must not hold one of the few slots.
        bool has_session = false;
        while (!over_limit && !state->stopped) {
            // Who sent it is checked on the headers, before any body is read.
            http::request_parser<http::empty_body> header;
            header.header_limit(16 * 1024);
            header.body_limit(boost::none);
            stream.expires_after(has_session ? request_timeout : state->options.header_limit_without_session);
            co_await http::async_read_header(stream, buffer, header, net::use_awaitable);
            const std::string_view target = header.get().target();
            const auto query_at = target.find('?');
            const auto path = target.substr(0, query_at);
            const auto query =
                query_at == std::string_view::npos ? std::string_view() : target.substr(query_at + 1);

            if (!host_header_allowed(*state, header.get()) || !origin_allowed(*state, header.get()) ||
                (guarded_path(path) && !authorized(*state, header.get()))) {
                co_await refuse(stream, header.get(), http::status::forbidden, "forbidden");
                break;
            }
            if (!has_session && authorized(*state, header.get())) has_session = true;
            const bool upload = path == "/upload";
            const auto limit = upload ? state->options.upload_limit : request_body_limit;
            if (const auto declared = header.content_length(); declared && *declared > limit) {
                co_await refuse(stream, header.get(), http::status::payload_too_large, "too large");
                break;
            }
            if (websocket::is_upgrade(header.get()) && path == "/ipc") {
                stream.expires_never();
                auto ws = std::make_shared<Socket>(std::move(stream));
                ws->next_layer().set_frame_limit(state->options.page_frame_limit);
                ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                ws->read_message_max(std::size_t{16} << 20);
                co_await ws->async_accept(header.release(), net::use_awaitable);
                co_await run_page(state, ws);
                co_return;
            }
            Response response;
            if (upload) {
                if (header.get().method() != http::verb::post) {
                    co_await refuse(stream, header.get(), http::status::method_not_allowed, {});
                    break;
                }
                response = co_await receive_upload(state, stream, buffer, header, query);
            } else {
                http::request_parser<http::string_body> parser(std::move(header));
                parser.body_limit(limit);
                boost::system::error_code read_error;
                co_await http::async_read(stream, buffer, parser,
                                          net::redirect_error(net::use_awaitable, read_error));
                if (read_error == http::error::body_limit) {
                    co_await refuse(stream, parser.get(), http::status::payload_too_large, "too large");
                    break;
                }
                if (read_error) throw boost::system::system_error(read_error);
                response = route(*state, parser.get());
            }
            const bool keep_alive = response.keep_alive();
            co_await http::async_write(stream, response, net::use_awaitable);
            if (!keep_alive) break;
        }
    } catch (const boost::system::system_error&) {
        // A broken or timed-out connection ends quietly.
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// How long the accept loop rests after a failed accept (such as too many open files).
constexpr std::chrono::milliseconds accept_back_off{100};

net::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    net::steady_timer back_off(state->acceptor_strand);
    while (!state->stopped) {
        boost::system::error_code error;
        auto socket = co_await state->acceptor->async_accept(net::make_strand(state->pool),
                                                             net::redirect_error(net::use_awaitable, error));
        if (error) {
            if (error == net::error::operation_aborted || state->stopped) break;
            // A listener out of descriptors pauses instead of spinning, and says so once a minute.
            if (const auto held = state->accept_failures.admit()) {
                log::warn(log_target, "Failed to accept an editor connection",
                          {{"error", error.message()}, {"failed_since_last_line", *held}});
            }
            back_off.expires_after(accept_back_off);
            boost::system::error_code waited;
            co_await back_off.async_wait(net::redirect_error(net::use_awaitable, waited));
            continue;
        }
        // Only the user running Quorvane reaches the editor: another account's connection is
        // closed before it is counted, read or answered.
        boost::system::error_code unknown;
        const auto local = socket.local_endpoint(unknown);
        const auto peer = unknown ? tcp::endpoint() : socket.remote_endpoint(unknown);
        const std::string refusal =
            unknown ? "the connection's addresses could not be read: " + unknown.message()
                    : server::refuse_unless_own_user(local, peer);
        if (!refusal.empty()) {
            if (const auto held = state->refusals.admit()) {
                log::warn(log_target, "Refused an editor connection that does not come from the user running Quorvane",
                          {{"reason", refusal}, {"refused_since_last_line", *held}});
            }
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Answers and events are small and must not wait for more to fill a segment.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto executor = socket.get_executor();
        async::spawn(executor, serve_connection(state, std::move(socket)), "editor_connection");
    }
}

}  // namespace

EditorHost::EditorHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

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
    if (state_->stopped.exchange(true)) return;
    state_->updates_abandoned->store(true);
    state_->app.set_event_sink({});
    state_->app.set_reveal_hook({});
    net::post(state_->acceptor_strand, [state = state_] {
        boost::system::error_code ignored;
        state->acceptor->close(ignored);
    });
    {
        std::lock_guard lock(state_->pages_mutex);
        const bool restarting = state_->app.restarting();
        for (const auto& page : state_->pages) {
            page->restarting = restarting;
            page->outgoing.close();
        }
    }
    std::error_code ignored;
    fs::remove(state_->url_file, ignored);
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
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
        state->acceptor->open(endpoint.protocol());
        state->acceptor->bind(endpoint);
        state->acceptor->listen();
        state->port = state->acceptor->local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        return fail("could not start the editor host: " + std::string(error.what()));
    }
    state->host_name = "q" + random_hex(8) + ".localhost";
    state->allowed_host = state->host_name + ":" + std::to_string(state->port);
    state->allowed_origin = "http://" + state->allowed_host;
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

    std::weak_ptr<State> weak = state;
    {
        std::lock_guard lock(state->pages_mutex);
        state->app.set_events_heard(!state->pages.empty());
    }
    state->app.set_event_sink(
        [weak](std::string_view event, std::string payload) -> Result<void, std::string> {
            const auto host = weak.lock();
            if (!host) return {};
            const auto frame = editor::event_frame(event, payload);
            std::lock_guard lock(host->pages_mutex);
            for (const auto& page : host->pages) (void)page->send(frame);
            return {};
        });

    // The window is the page in the user's browser: with none open, revealing opens one. An open
    // page stays as it is, so a reveal does not stack tabs.
    state->app.set_reveal_hook([weak] {
        const auto host = weak.lock();
        if (!host || host->stopped.load()) return;
        {
            std::lock_guard lock(host->pages_mutex);
            if (!host->pages.empty()) return;
        }
        if (!host->forward_ready) {
            log::info(log_target, "The editor page was not opened", {{"reason", "no forwarding page"}});
            return;
        }
        if (auto opened = open_with_system(host->open_file.string()); !opened) {
            log::info(log_target, "The editor page was not opened", {{"reason", opened.error()}});
        }
    });

    async::spawn(state->acceptor_strand, accept_loop(state), "editor_host_accept");
    if (state->options.print_address) {
        std::printf("Quorvane editor: %s\n", state->address.c_str());
        std::fflush(stdout);
    }
    log::info(log_target, "Editor host started", {{"port", static_cast<std::int64_t>(state->port)}});
    return std::make_shared<EditorHost>(std::move(state));
}

}  // namespace quorvane::desktop
