#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "kit/log/log.hpp"
#include "server/socket/peer_end.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

using testing::TestServer;
using testing::TestWsClient;

bool any_error(const log::CaptureSink& capture) {
    for (const auto& event : capture.events()) {
        if (event.level == log::Level::Error) return true;
    }
    return false;
}

TEST(PeerGone, EndsThatOnlySayThePeerLeftAreToldApartFromFailures) {
    namespace asio_error = boost::asio::error;
    struct Case {
        boost::system::error_code error;
        bool peer_gone;
    };
    const std::vector<Case> cases = {
        // A send met the peer's reset first; the read after it finds no connection.
        {asio_error::not_connected, true},
        {asio_error::connection_reset, true},
        {asio_error::connection_aborted, true},
        {asio_error::broken_pipe, true},
        {asio_error::eof, true},
        {asio_error::shut_down, true},
        {boost::beast::websocket::error::closed, true},
        {boost::beast::http::error::end_of_stream, true},
        {asio_error::operation_aborted, false},
        {asio_error::no_buffer_space, false},
        {asio_error::timed_out, false},
        {boost::beast::websocket::error::message_too_big, false},
        {asio_error::no_descriptors, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_peer_gone(c.error), c.peer_gone) << c.error.message();
}

// A page that reloads leaves while the server is still sending to it: the pending send meets the
// reset first, and the read after it finds the socket no longer connected. That is a peer going
// away, logged at debug, not a receive failure.
TEST(PeerGone, APeerThatLeavesWhileASendIsPendingIsNoError) {
    struct Case {
        const char* name;
        bool reset;  // a reset rather than a plain close of the socket
    };
    for (const Case& c : {Case{"reset", true}, Case{"dropped", false}}) {
        SCOPED_TRACE(c.name);
        log::CaptureSink capture;
        TestServer server;
        server.start();
        {
            TestWsClient peer(server.port());
            ASSERT_TRUE(peer.open());
            // More than the socket buffers hold, and never read: the server's send stays pending.
            peer.send("blob 24 262144");
            ASSERT_TRUE(server.sessions().dispatcher->wait_for_frames(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (c.reset) {
                peer.reset();
            } else {
                peer.drop();
            }
        }
        EXPECT_TRUE(server.sessions().registry->wait_for_size(0));
        EXPECT_TRUE(testing::eventually([&] {
            for (const auto& event : capture.events()) {
                if (event.message.ends_with(" disconnected")) return true;
            }
            return false;
        }));
        EXPECT_FALSE(any_error(capture));
        for (const auto& event : capture.events()) {
            EXPECT_NE(event.level, log::Level::Error) << event.message;
        }
    }
}

}  // namespace
}  // namespace quorvane::server
