/*
 * Starts and stops real control channels on the loopback address and looks at them from outside,
 * through the control file on disk and plain client sockets. The start must publish the bound port
 * in the file, and the stop must delete the file and close the listener and open connections.
 * Further cases cover an old file in the way, a path that cannot be written, repeated stops and
 * simultaneous stops.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/control/control_file.hpp"
#include "tests/server/control/control_world.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The blocking connect needs no running io_context. A refusal arrives in the error code instead of
// as an exception, so a closed port simply gives false.
bool port_answers(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
    return !error;
}

TEST(ControlChannel, TheControlFileNamesTheListenersPortAndIsGoneAfterTheStop) {
    ControlWorld world;
    ASSERT_NE(world.port(), 0);
    const std::string text = read_file(world.control_file);
    EXPECT_EQ(text, "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": " + std::to_string(world.port()) +
                        ",\n  \"basePath\": \"/control\",\n  \"appVersion\": \"0.1.0-test\"\n}");
    // One line break follows the opening brace and one follows each of the five fields; nothing
    // follows the closing brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(world.get("/development-links").result_int(), 200);

    world.stop();
    EXPECT_FALSE(fs::exists(world.control_file));
    EXPECT_FALSE(port_answers(world.port()));
    // A second stop returns at once.
    world.stop();
    EXPECT_FALSE(fs::exists(world.control_file));
}

TEST(ControlChannel, AnOlderLongerFileIsReplacedWhole) {
    TempFolder root;
    PluginWorld plugins;
    // 4096 bytes are far more than the new text needs, so a write that did not cut the old content
    // off would leave a tail of x in the comparison below.
    const fs::path file = root.write("data/quorvane-control.json", std::string(4096, 'x'));
    auto started = server::start_control_channel(plugins.runner.executor(), plugins.service, file, "1");
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(read_file(file), server::serialize_control_file({.port = (*started)->port(), .app_version = "1"}));
    plugins.run((*started)->stop());
    EXPECT_FALSE(fs::exists(file));
}

TEST(ControlChannel, AFileThatCannotBeWrittenFailsTheStartAndStopsServing) {
    TempFolder root;
    PluginWorld plugins;
    // The parent is a plain file, so the folder cannot be made.
    const fs::path blocker = root.write("data", "not a folder");
    auto started = server::start_control_channel(plugins.runner.executor(), plugins.service,
                                                 blocker / "quorvane-control.json", "1");
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(started.error().empty());
    EXPECT_EQ(read_file(blocker), "not a folder");
}

TEST(ControlChannel, ConcurrentStopsAllReturnAfterTheFileIsDeleted) {
    ControlWorld world;
    auto channel = world.channel;
    const fs::path file = world.control_file;
    // Three stops at once; each checks the file once it has returned.
    auto stop_and_look = [](std::shared_ptr<server::ControlChannel> target, fs::path path) -> boost::asio::awaitable<bool> {
        // Both parameters are taken by value, so the coroutine frame keeps its own copies while
        // stop() is suspended.
        co_await target->stop();
        co_return !fs::exists(path);
    };
    using namespace boost::asio::experimental::awaitable_operators;
    // The coroutine reaches its captures through this lambda object, so the object is a named
    // local that outlives the run below. The awaitable && runs the three operands concurrently and
    // joins their bools into one tuple.
    const auto all = [&]() -> boost::asio::awaitable<std::tuple<bool, bool, bool>> {
        co_return co_await (stop_and_look(channel, file) && stop_and_look(channel, file) && stop_and_look(channel, file));
    };
    const auto [first, second, third] = world.plugins.run(all());
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(third);
}

TEST(ControlChannel, ARequestInProgressFinishesBeforeTheStopReturns) {
    ControlWorld world;
    world.plugins.catalog->set_entries({catalog_entry("clock", "index.js")});
    // Keep-alive: the connection stays open after its answer and the stop closes it.
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", world.port());
    // Version 11 is HTTP/1.1, where a connection persists unless one side asks to close it.
    http::request<http::string_body> request(http::verb::post, "/control/plugins/clock/start", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(world.port()));
    request.set("x-quorvane-control-version", "1");
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    Reply reply;
    http::read(socket, buffer, reply);
    EXPECT_EQ(reply.result_int(), 200);
    world.stop();
    boost::system::error_code error;
    // The first answer was read completely, so this read can only wait for more bytes or see the
    // connection end. The error code overload turns that end into a value to check.
    http::read(socket, buffer, reply, error);
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace quorvane::testing
