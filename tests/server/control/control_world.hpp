/*
 * Runs a real control channel over loopback HTTP against a plugin service whose ports are fakes.
 * ControlWorld's members are built in declaration order, each from the ones before it, and its
 * constructor then starts the channel on them. A test calls get, post, remove or create, which
 * fill a ControlRequest and pass it to send_control for one exchange on a new connection. The
 * fakes stay reachable through `plugins` and `catalog`, so a test can change what the service sees
 * between requests.
 */
#pragma once

// The control channel over the plugin service with the fakes of its ports (a catalog that can
// also refuse links), and a plain HTTP client that sends exactly the given request.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "application/services/plugin_service.hpp"
#include "server/control/control_channel.hpp"
#include "support/application/plugin_world.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::testing {

// The fake catalog, refusing new links while `refusal` is set.
class RefusingCatalog final : public application::PluginCatalogPort {
public:
    // The inner fake is shared, not copied: what a test changes on it shows through this wrapper
    // at once.
    explicit RefusingCatalog(std::shared_ptr<FakePluginCatalog> inner) : inner_(std::move(inner)) {}

    Result<std::vector<application::CatalogEntry>, domain::DomainError> list_entries() const override {
        return inner_->list_entries();
    }
    bool declares_action(std::string_view plugin, std::string_view type) const override {
        return inner_->declares_action(plugin, type);
    }
    bool declares_variable_source(std::string_view plugin, std::string_view key) const override {
        return inner_->declares_variable_source(plugin, key);
    }
    bool declares_query_source(std::string_view plugin, std::string_view key) const override {
        return inner_->declares_query_source(plugin, key);
    }
    bool source_requires_item(std::string_view plugin, std::string_view key) const override {
        return inner_->source_requires_item(plugin, key);
    }
    bool declares_options(std::string_view plugin, std::string_view options) const override {
        return inner_->declares_options(plugin, options);
    }
    bool declares_event(std::string_view plugin, std::string_view type) const override {
        return inner_->declares_event(plugin, type);
    }
    Result<std::vector<application::CatalogIssue>, domain::DomainError> issues() const override {
        return inner_->issues();
    }
    std::vector<application::DevelopmentLinkStatus> development_links() const override {
        return inner_->development_links();
    }
    Result<application::DevelopmentLinkStatus, domain::DomainError> create_development_link(
        application::LinkRequest request) override {
        // Checked before the request is moved on, so a refused link never reaches the inner fake.
        // The error is not used up: each later call is refused too until the test resets
        // `refusal`.
        if (refusal) return fail(*refusal);
        return inner_->create_development_link(std::move(request));
    }
    Result<application::DevelopmentLinkStatus, domain::DomainError> remove_development_link(
        std::string_view package_id) override {
        return inner_->remove_development_link(package_id);
    }

    std::optional<domain::DomainError> refusal;

private:
    std::shared_ptr<FakePluginCatalog> inner_;
};

using Reply = http::response<http::string_body>;

// The helpers of ControlWorld fill this with designated initialisers, which must follow the
// declaration order; reordering the fields breaks them.
struct ControlRequest {
    http::verb method = http::verb::get;
    std::string target;
    // Sent as "x-quorvane-control-version" when present.
    std::optional<std::string> version = "1";
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    // "127.0.0.1:<port>" when absent.
    std::optional<std::string> host;
    // Added after the fields above, so they can repeat one of those names.
    Headers headers;
};

// One request on a fresh connection to 127.0.0.1; the whole answer.
inline Reply send_control(std::uint16_t port, const ControlRequest& spec) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", port);
    http::request<http::string_body> request(spec.method, spec.target, 11);
    request.set(http::field::host, spec.host.value_or("127.0.0.1:" + std::to_string(port)));
    if (spec.version) request.set("x-quorvane-control-version", *spec.version);
    if (spec.content_type) request.set(http::field::content_type, *spec.content_type);
    // insert keeps a field that is already there, where set would replace it: a "host" entry here
    // sends two Host lines.
    for (const auto& [name, value] : spec.headers) request.insert(name, value);
    if (spec.body) request.body() = *spec.body;
    // Has to follow the body, whose size it writes as Content-Length. A POST without a body still
    // gets a length of 0, a bodiless GET gets none.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The calls without an error_code throw, so a connection that ends before a whole answer
    // surfaces as an exception, not as an empty Reply.
    http::read(socket, buffer, parser);
    return parser.release();
}

// A missing field and an empty one both give "". The value is copied, so it may outlive the reply.
inline std::string header_of(const Reply& reply, http::field field) {
    const auto found = reply.find(field);
    return found == reply.end() ? std::string() : std::string(found->value());
}

class ControlWorld {
public:
    ControlWorld() {
        auto started = server::start_control_channel(plugins.runner.executor(), service, control_file, "0.1.0-test");
        // Throwing here also means the destructor does not run, and with it no stop() on the
        // channel, which is still null.
        if (!started) throw std::runtime_error(started.error());
        channel = *started;
    }
    // A test that has already called stop() gets a second stop() on the same channel here.
    ~ControlWorld() { stop(); }
    ControlWorld(const ControlWorld&) = delete;
    ControlWorld& operator=(const ControlWorld&) = delete;

    void stop() { plugins.run(channel->stop()); }
    [[nodiscard]] std::uint16_t port() const { return channel->port(); }

    Reply send(ControlRequest request) { return send_control(port(), request); }
    Reply get(const std::string& path) { return send({.method = http::verb::get, .target = "/control" + path}); }
    Reply post(const std::string& path) { return send({.method = http::verb::post, .target = "/control" + path}); }
    Reply remove(const std::string& path) {
        return send({.method = http::verb::delete_, .target = "/control" + path});
    }
    // The body goes out unchecked, so a test can send broken JSON; passing std::nullopt as the
    // version leaves the version header out.
    Reply create(const std::string& body, std::optional<std::string> version = "1") {
        return send({.method = http::verb::post,
                     .target = "/control/development-links",
                     .version = std::move(version),
                     .body = body,
                     .content_type = "application/json"});
    }

    // Declared first and so destroyed last, after the channel and service that work with paths
    // below it.
    TempFolder root;
    PluginWorld plugins;
    // Wraps the same fake that `plugins` holds; the service sees only the wrapper.
    std::shared_ptr<RefusingCatalog> catalog = std::make_shared<RefusingCatalog>(plugins.catalog);
    std::shared_ptr<application::PluginService> service = application::PluginService::create(
        catalog, plugins.runtime, plugins.registry, plugins.installer, plugins.notifier,
        async::PoolExecutor(plugins.runner.executor()),
        plugins.blocking);
    // Lies in a subfolder that this class does not create itself.
    std::filesystem::path control_file = root.path() / "data" / "quorvane-control.json";
    std::shared_ptr<server::ControlChannel> channel;
};

}  // namespace quorvane::testing
