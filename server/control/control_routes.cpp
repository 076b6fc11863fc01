/*
 * Turns one HTTP request on the control channel into one plugin service operation and the reply to
 * it. ControlRouter::route runs its checks in a fixed order, and the first that fails decides the
 * answer: the Host and Origin headers, the path and method, the id's encoding, the body of a
 * create request, then the protocol version. The service is reached only after all of them. The
 * results go through the view functions, which write the JSON, and the reply helpers, which add
 * status and headers. refusal_at_accept works earlier, on the bare connection, and shares nothing
 * with route but the router object.
 */
#include "server/control/control_routes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include <boost/beast/http/string_body.hpp>

#include "application/services/plugin_service.hpp"
#include "kit/json/object_writer.hpp"
#include "kit/log/line_throttle.hpp"
#include "kit/log/log.hpp"
#include "kit/utf8.hpp"
#include "server/control/link_request.hpp"
#include "server/control/peer_owner.hpp"

namespace quorvane::server {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view json_type = "application/json";

// Used where HTTP compares without case: host names and media types. The lambda takes unsigned
// char because std::tolower is undefined for negative values, which a plain char above 0x7f can
// be.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The other helpers end here, except method_not_allowed. An empty content_type leaves the header
// out, which suits a reply without a body.
http::message_generator reply(const HttpRequest& request, http::status status, std::string body,
                              std::string_view content_type) {
    TextResponse response(status, request.version());
    if (!content_type.empty()) response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    // Must follow the body assignment: it derives Content-Length from the body as it stands at
    // this moment.
    response.prepare_payload();
    // The connection stays open or closes as the client asked, on refusals as well as on
    // successes.
    response.keep_alive(request.keep_alive());
    return response;
}

// The status arrives as a plain number in the ControlReply and is cast to Beast's enum; the body
// is already JSON text.
http::message_generator json_reply(const HttpRequest& request, const ControlReply& answer) {
    return reply(request, static_cast<http::status>(answer.status), answer.body, json_type);
}

http::message_generator json_ok(const HttpRequest& request, std::string body) {
    return reply(request, http::status::ok, std::move(body), json_type);
}

// The status and JSON body of an error come from control_error_code, so a handler picks only the
// kind of error and its text.
http::message_generator error_reply(const HttpRequest& request, const ControlError& error) {
    return json_reply(request, control_error_code(error));
}

http::message_generator text_reply(const HttpRequest& request, http::status status, std::string body) {
    return reply(request, status, std::move(body), "text/plain; charset=utf-8");
}

http::message_generator not_found(const HttpRequest& request) {
    return reply(request, http::status::not_found, {}, {});
}

// Builds its response by itself because reply has no way to add the Allow header. The list in
// `allowed` has to agree with the methods that match accepts for the same path.
http::message_generator method_not_allowed(const HttpRequest& request, std::string_view allowed) {
    TextResponse response(http::status::method_not_allowed, request.version());
    response.set(http::field::allow, allowed);
    response.prepare_payload();
    response.keep_alive(request.keep_alive());
    return response;
}

// A Host naming this channel: 127.0.0.1 or localhost, with the channel's port.
bool addressed_here(const HttpRequest& request, std::uint16_t port) {
    const auto origin = request.find(http::field::origin);
    // The mere presence of Origin refuses the request, whatever its value, even one that names
    // this channel.
    if (origin != request.end()) return false;
    const auto host = request.find(http::field::host);
    if (host == request.end()) return false;
    // The whole value is compared, port included. With port 4100, "LocalHost:4100" passes, while
    // "localhost" without a port and "[::1]:4100" do not.
    const std::string named = lower(host->value());
    const std::string suffix = ":" + std::to_string(port);
    return named == "127.0.0.1" + suffix || named == "localhost" + suffix;
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and an empty path gives one empty
// segment. match relies on this to tell a path with a trailing slash from one without. The
// segments are views into the text passed in.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which decode_segment takes as the
// sign to keep the "%" literally.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// "%XX" escapes decoded (a "%" not followed by two hex digits stays as it is); none when the
// result is not UTF-8 text.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string decoded;
    decoded.reserve(segment.size());
    for (std::size_t index = 0; index < segment.size(); ++index) {
        // Two more characters must follow the "%". In "%41" at index 0, 0 + 2 is below the size 3,
        // so it is decoded; a trailing "%4" is copied as it is.
        if (segment[index] == '%' && index + 2 < segment.size()) {
            const int high = hex_value(segment[index + 1]);
            const int low = hex_value(segment[index + 2]);
            if (high >= 0 && low >= 0) {
                // For "%41" this is 4 * 16 + 1 = 65, the letter "A". The index then moves by 2
                // here and by 1 in the loop header, past all three characters.
                decoded += static_cast<char>(high * 16 + low);
                index += 2;
                continue;
            }
        }
        decoded += segment[index];
    }
    // The check waits for the whole segment because one character may span several escapes:
    // "%C3%A9" is valid only as a pair of bytes.
    if (!utf8::is_valid(decoded)) return std::nullopt;
    return decoded;
}

// "application/json", or an application type with the "+json" suffix, parameters aside.
bool is_json_content(const HttpRequest& request) {
    const auto found = request.find(http::field::content_type);
    if (found == request.end()) return false;
    std::string_view essence = found->value();
    // Cuts off parameters such as "; charset=utf-8". Without a semicolon, find gives npos and
    // substr keeps the whole value.
    essence = essence.substr(0, essence.find(';'));
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    // The lowered copy needs a name of its own, since subtype below is a view into it.
    const std::string type = lower(essence);
    if (!type.starts_with("application/")) return false;
    const std::string_view subtype = std::string_view(type).substr(std::string_view("application/").size());
    // The length test demands something before the suffix: "application/vnd.api+json" passes,
    // "application/+json" does not.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// One value for each operation the router can perform. match picks it and the switch in
// ControlRouter::route acts on it, so a new value needs a place in both.
enum class Route : std::uint8_t { ListLinks, CreateLink, GetLink, RemoveLink, Start, Stop, Restart, Status };

// What match found out about an accepted request. raw_id is still percent-encoded and points into
// the request's target, so it is usable only while the request lives.
struct Matched {
    Route route;
    // The raw {id} segment, when the path has one.
    std::string_view raw_id;
};

// The route of the path and method: the route, or the reply that refuses it.
std::variant<Matched, http::message_generator> match(const HttpRequest& request) {
    const std::string_view target = request.target();
    // The query string plays no part in routing and is dropped; no handler reads it.
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string prefix = std::string(control_base_path) + "/";
    // The prefix ends in a slash, so the bare base path is not found, and neither is a longer name
    // that merely begins with it.
    if (!path.starts_with(prefix)) return not_found(request);
    // Splitting comes before decoding, so an escaped slash, "%2F", stays inside the id instead of
    // starting a new segment.
    const auto segments = split_segments(path.substr(prefix.size()));
    const http::verb method = request.method();

    if (segments.size() == 1 && segments[0] == "development-links") {
        if (method == http::verb::get) return Matched{Route::ListLinks, {}};
        if (method == http::verb::post) return Matched{Route::CreateLink, {}};
        // The path exists but the method does not fit, so the answer is 405 with the methods that
        // do. HEAD gets no special treatment and ends here too.
        return method_not_allowed(request, "GET,POST");
    }
    // An empty id, as in "development-links/", does not match and falls through to the 404 at the
    // end.
    if (segments.size() == 2 && segments[0] == "development-links" && !segments[1].empty()) {
        if (method == http::verb::get) return Matched{Route::GetLink, segments[1]};
        if (method == http::verb::delete_) return Matched{Route::RemoveLink, segments[1]};
        return method_not_allowed(request, "GET,DELETE");
    }
    if (segments.size() == 3 && segments[0] == "plugins" && !segments[1].empty()) {
        const std::string_view action = segments[2];
        // Stays empty for an action that is none of these three, which leaves "status" and then
        // the final 404 to be tried.
        std::optional<Route> route;
        if (action == "start") route = Route::Start;
        if (action == "stop") route = Route::Stop;
        if (action == "restart") route = Route::Restart;
        if (route) {
            if (method == http::verb::post) return Matched{*route, segments[1]};
            return method_not_allowed(request, "POST");
        }
        if (action == "status") {
            if (method == http::verb::get) return Matched{Route::Status, segments[1]};
            return method_not_allowed(request, "GET");
        }
    }
    return not_found(request);
}

}  // namespace

Result<void, ControlError> check_control_version_header(const boost::beast::http::fields& headers) {
    // Also the answer for a header that is present but cannot be read as a number, so only a
    // well-formed number gets the unsupported-version text.
    const auto missing = [] {
        return fail(ControlError{ControlError::Kind::UnsupportedProtocolVersion,
                                 "missing control protocol version header '" + std::string(control_version_header) +
                                     "'; expected " + std::to_string(control_protocol_version)});
    };
    const auto found = headers.find(control_version_header);
    if (found == headers.end()) return missing();
    std::string_view value = found->value();
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    if (!visible) return missing();
    // Strips one sign only: "+1" goes on as "1", while "++1" still holds a "+" and fails the digit
    // test below.
    if (value.starts_with('+')) value.remove_prefix(1);
    // The test for an empty value is needed because all_of is true for an empty range, so "" or a
    // lone "+" would otherwise count as digits.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return missing();
    }
    std::uint32_t version = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
    // With only digits left, this catches overflow: 4294967296 does not fit 32 bits and is
    // reported as missing, whereas 2 fits and is reported as unsupported.
    if (error != std::errc() || end != value.data() + value.size()) return missing();
    if (version != control_protocol_version) {
        return fail(ControlError{ControlError::Kind::UnsupportedProtocolVersion,
                                 "unsupported control protocol version " + std::to_string(version) +
                                     "; supported: " + std::to_string(control_protocol_version)});
    }
    return {};
}

std::string plugin_status_view(std::string_view plugin_id, const application::PluginStatusEntry& state) {
    std::string out;
    {
        // The writer lives in a block of its own so that it is gone before `out` is returned; no
        // explicit call finishes the object.
        json::ObjectWriter view(out);
        view.text("pluginId", plugin_id);
        view.text("status", application::status_text(state.status));
        // key returns the string the value must be appended to. Exactly one value has to follow,
        // which is why the else branch writes a literal null.
        auto& error = view.key("error");
        // Half an error is not shown: a code without a message, or a message without a code, gives
        // null.
        if (state.error_code && state.error_message) {
            json::ObjectWriter body(error);
            body.text("code", *state.error_code);
            body.text("message", *state.error_message);
        } else {
            error += "null";
        }
    }
    return out;
}

// Appends to the caller's text so that the list route can build its array in one buffer. It writes
// no separator; commas are the caller's part.
void append_development_link_view(std::string& out, const application::DevelopmentLinkStatus& link) {
    json::ObjectWriter view(out);
    view.text("packageId", link.link.package_id);
    view.text("sourcePath", link.link.source_path);
    view.text("builtPath", link.link.built_path);
    view.text("state", application::link_state_text(link.state));
    view.boolean("shadowing", link.shadowing);
    view.boolean("installed", link.installed);
    view.optional_text("error", link.error);
}

std::string development_link_view(const application::DevelopmentLinkStatus& link) {
    std::string out;
    append_development_link_view(out, link);
    return out;
}

ControlRouter::ControlRouter(ControlState state, std::uint16_t port) : state_(std::move(state)), port_(port) {}

// An empty text lets the connection in; any other text is the reason it is refused. The refusal
// stands whether or not it is logged.
std::string ControlRouter::refusal_at_accept(const boost::asio::ip::tcp::socket& socket) const {
    std::string refusal = refuse_unless_own_user(socket);
    if (!refusal.empty()) {
        // The throttle limits how often a line is written, so repeated refusals cannot flood the
        // log. When it admits one, it also gives the count that goes into the line.
        if (const auto held = refusals_.admit()) {
            log::warn("server::control", "Refused a connection that does not come from the user running Quorvane",
                      {{"reason", refusal}, {"refused_since_last_line", *held}});
        }
    }
    return refusal;
}

// `request` is a reference, and the replies built after a co_await still read it, so the caller
// must keep both the request and this router alive until the coroutine has finished.
boost::asio::awaitable<RouteOutcome> ControlRouter::route(const HttpRequest& request,
                                                          PeerAddress peer) const {
    (void)peer;
    // Comes before routing, so a request addressed elsewhere gets the same 403 for every path and
    // learns nothing about which routes exist.
    if (!addressed_here(request, port_)) co_return text_reply(request, http::status::forbidden, "Forbidden");
    auto matched = match(request);
    // match has already built the complete refusal, a 404 or a 405; it only needs to be moved out.
    if (auto* refusal = std::get_if<http::message_generator>(&matched)) co_return std::move(*refusal);
    const Route route = std::get<Matched>(matched).route;
    const std::string_view raw_id = std::get<Matched>(matched).raw_id;

    std::string id;
    // Routes without an id leave `id` empty. The decoded text is a local of the coroutine, so it
    // outlives the awaited service calls below.
    if (!raw_id.empty()) {
        auto decoded = decode_segment(raw_id);
        if (!decoded) {
            co_return text_reply(request, http::status::bad_request,
                                 "Invalid URL: the path segment is not valid UTF-8 text");
        }
        id = std::move(*decoded);
    }

    std::optional<application::LinkRequest> link;
    // The body is judged before the version header, so a create request with a wrong content type
    // gets 415 even when its version is missing too.
    if (route == Route::CreateLink) {
        if (!is_json_content(request)) {
            co_return text_reply(request, http::status::unsupported_media_type,
                                 "Expected request with `Content-Type: application/json`");
        }
        auto read = read_link_request(request.body());
        if (!read) {
            // Text that is not JSON gives 400; JSON of the wrong shape gives 422.
            if (read.error().kind == LinkRequestError::Kind::Syntax) {
                co_return text_reply(request, http::status::bad_request,
                                     "Failed to parse the request body as JSON: " + read.error().message);
            }
            co_return text_reply(request, http::status::unprocessable_entity,
                                 "Failed to deserialize the JSON body into the target type: " + read.error().message);
        }
        link = std::move(*read);
    }

    // The last check before the service is touched, so a client speaking another protocol version
    // cannot change anything.
    if (auto checked = check_control_version_header(request); !checked) {
        co_return error_reply(request, checked.error());
    }

    application::PluginService& plugins = *state_.plugins;
    // This and link_reply turn a service result into a reply: an error goes through
    // control_error_from, a success becomes a 200 with its view. Both capture by reference, which
    // holds because the coroutine's frame keeps the captured locals across suspension.
    const auto status_reply = [&](const Result<application::PluginStatusEntry, domain::DomainError>& state) {
        if (!state) return error_reply(request, control_error_from(state.error()));
        return json_ok(request, plugin_status_view(id, *state));
    };
    const auto link_reply = [&](const Result<application::DevelopmentLinkStatus, domain::DomainError>& done) {
        if (!done) return error_reply(request, control_error_from(done.error()));
        return json_ok(request, development_link_view(*done));
    };

    switch (route) {
        case Route::ListLinks: {
            std::string body = "[";
            bool first = true;
            for (const auto& entry : plugins.development_links()) {
                // The comma goes before every entry but the first; with no links the body is "[]".
                if (!first) body += ',';
                first = false;
                append_development_link_view(body, entry);
            }
            body += ']';
            co_return json_ok(request, std::move(body));
        }
        case Route::CreateLink:
            // `link` holds a value here: for this route the block above either filled it or
            // returned.
            co_return link_reply(plugins.development_link(std::move(*link)));
        case Route::GetLink: {
            // Searches the full list for an exact, case-sensitive match of the id. The list is
            // kept in a local because `found` points into it.
            const auto links = plugins.development_links();
            const auto found = std::find_if(links.begin(), links.end(),
                                            [&](const auto& entry) { return entry.link.package_id == id; });
            if (found == links.end()) {
                co_return error_reply(request, ControlError{ControlError::Kind::DevelopmentLinkNotFound, id});
            }
            co_return json_ok(request, development_link_view(*found));
        }
        case Route::RemoveLink: {
            // The service hands back the removed link's status, so the reply has the same shape as
            // for GET.
            auto removed = co_await plugins.remove_development_link(id);
            co_return link_reply(removed);
        }
        case Route::Start: {
            auto state = co_await plugins.start_plugin(id);
            co_return status_reply(state);
        }
        case Route::Stop: {
            auto state = co_await plugins.stop_plugin(id);
            co_return status_reply(state);
        }
        case Route::Restart: {
            auto state = co_await plugins.restart_plugin(id);
            co_return status_reply(state);
        }
        case Route::Status:
            co_return status_reply(plugins.plugin_status(id));
    }
    // Each Route value returns inside the switch, so this is reached only by a value outside the
    // enumerators.
    co_return not_found(request);
}

// `plugins` must not be null, since route dereferences it without a test. `port` must be the one
// clients really connect to, or the Host check refuses every request.
std::shared_ptr<const ControlRouter> build_control_router(std::shared_ptr<application::PluginService> plugins,
                                                          std::uint16_t port) {
    return std::make_shared<const ControlRouter>(ControlState{std::move(plugins)}, port);
}

}  // namespace quorvane::server
