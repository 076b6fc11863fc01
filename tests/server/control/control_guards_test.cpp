/*
 * Exercises the channel's checks on a connection and on the size of a request, using raw bytes
 * instead of an HTTP client. Requests from this user go over a local socket, while those from
 * another user come from a bash script started through setpriv. A refused client is recognised by
 * silence and by an unchanged catalog, whereas an oversize request must still get a proper status.
 * Parts that need a second user are skipped unless the tests run as root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kit/log/log.hpp"

#include "tests/server/control/control_world.hpp"
#include "tests/support/server/raw_requests.hpp"

namespace quorvane::testing {
namespace {

// Collects the command's standard output until it ends. The exit status is dropped and a pipe that
// cannot be opened gives an empty string, so callers look for an end marker in the text.
std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk{};
    // fread returns 0 at the end or on an error. The last chunk is usually short, so just the
    // bytes received are appended.
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), got);
    ::pclose(pipe);
    return output;
}

// "Connection: close" makes the server end the connection after its answer, which is what a client
// reading to the end waits for.
std::string list_request(std::uint16_t port) {
    return "GET /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nx-quorvane-control-version: 1\r\nConnection: close\r\n\r\n";
}

// Prepares text for a double-quoted printf format inside the single-quoted script of
// run_as_nobody: a line break becomes \n, which printf turns back, and a quote becomes \". Percent
// signs, dollar signs, backslashes, backquotes and single quotes pass through unchanged and would
// be interpreted on the way, so the text must not contain them.
std::string escape_for_printf(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

// Why a client cannot be run as another user here; empty when it can.
std::string other_user_unavailable() {
    // setpriv can switch to another user id only with the right privileges, so this comes before
    // the look for the program.
    if (::geteuid() != 0) return "running a client as another user needs root";
    struct stat setpriv {};
    if (::stat("/usr/bin/setpriv", &setpriv) != 0) return "setpriv is not installed";
    return {};
}

// Runs a bash script as nobody; what it printed.
std::string run_as_nobody(const std::string& script) {
    // A write after the server closed must not end the script.
    return run_command("cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/bash -c 'trap \"\" PIPE; " +
                       script + "' 2>&1");
}

TEST(ControlGuards, OnlyConnectionsFromThisUsersSocketsAreServed) {
    ControlWorld world;
    // This half needs no second user, so it runs before the skip and is checked on every machine.
    const std::string same_user = raw_exchange(world.port(), list_request(world.port()));
    EXPECT_TRUE(same_user.starts_with("HTTP/1.1 200")) << same_user;

    if (const auto why = other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
    log::CaptureSink capture;
    // bash's /dev/tcp is the client, run as nobody: the connection is closed unanswered.
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(world.port()) + "; printf \"" +
                               escape_for_printf(list_request(world.port())) + "\" >&3; timeout 10 cat <&3; echo end";
    // The script prints "end" last, so finding it shows that the client ran through and was not
    // stopped by a shell error. The 10 second timeout keeps a connection left open from hanging
    // the test.
    const std::string other_user = run_as_nobody(script);
    EXPECT_EQ(other_user.find("HTTP/1.1"), std::string::npos) << other_user;
    EXPECT_TRUE(other_user.ends_with("end\n")) << other_user;
    EXPECT_TRUE(capture.contains(log::Level::Warn, "server::control",
                                 "Refused a connection that does not come from the user running Quorvane"));
}

// Another user's client that sends its request and closes at once must not be taken for the
// kernel's closing stand-in (uid 0) when Quorvane runs as root.
TEST(ControlGuards, AnotherUsersRequestsClosedAtOnceChangeNothing) {
    ControlWorld world;
    if (const auto why = other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string body = R"({"packageId":"com.example.sneak","sourcePath":"/tmp/s","builtPath":"/tmp/b"})";
    const std::string request = "POST /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(world.port()) +
                                "\r\nx-quorvane-control-version: 1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // Each of the 300 rounds opens a connection, writes the request and closes without reading,
    // which repeats the narrow moment in which the sender is already gone when its connection is
    // examined.
    const std::string script = "for i in $(seq 300); do exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(world.port()) +
                               "; printf \"" + escape_for_printf(request) + "\" >&3; exec 3>&-; done; echo sent";
    const std::string sent = run_as_nobody(script);
    EXPECT_TRUE(sent.ends_with("sent\n")) << sent;
    // Whatever was still being served has had time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(world.catalog->development_links().empty());
    // The same request from this user is served: the refusals were about who sent it.
    std::string own_request = request;
    // The header goes right after the request line: find gives the position of its line break and
    // 2 skips those two characters. Without it the persistent connection would stay open after the
    // answer.
    own_request.insert(own_request.find("\r\n") + 2, "Connection: close\r\n");
    const std::string own = raw_exchange(world.port(), own_request);
    EXPECT_TRUE(own.starts_with("HTTP/1.1 200")) << own;
    // One link now exists, so the body was acceptable all along and the empty catalog above was
    // not due to a malformed request.
    EXPECT_EQ(world.catalog->development_links().size(), 1u);
}

TEST(ControlGuards, OversizeRequestsAreAnsweredBeforeTheConnectionCloses) {
    ControlWorld world;
    const std::string head =
        "POST /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(world.port()) +
        "\r\n";
    // 70000 bytes are announced but none are sent, so the 413 has to be decided from the header
    // alone.
    const std::string large_body = raw_exchange(world.port(), head + "Content-Length: 70000\r\n\r\n");
    EXPECT_TRUE(large_body.starts_with("HTTP/1.1 413")) << large_body;
    // The filler value is 17 * 1024 = 17408 bytes long.
    const std::string large_headers =
        raw_exchange(world.port(), head + "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(large_headers.starts_with("HTTP/1.1 431")) << large_headers;
}

TEST(ControlGuards, AcceptedSocketsSendWithoutDelay) {
    ControlWorld world;
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, "127.0.0.1", world.port());
    const std::string request =
        "GET /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(world.port()) +
        "\r\nx-quorvane-control-version: 1\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    // A client's connect can complete before the server accepts. Waiting for the first bytes of an
    // answer proves that the server side of the socket exists and has been set up.
    std::array<char, 512> answer{};
    (void)socket.read_some(boost::asio::buffer(answer));
    // An empty optional also fails the comparison, so a socket that could not be inspected does
    // not pass.
    EXPECT_EQ(server_side_no_delay(socket), std::optional<bool>(true));
}

}  // namespace
}  // namespace quorvane::testing
