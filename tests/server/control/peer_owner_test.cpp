/*
 * Checks how the owner of the far end of a loopback TCP connection is found through the kernel's
 * socket diagnostics. One half uses real connections: Pair makes both ends in this process, and
 * the lookup must name this user while the connection lives and fail once the peer is closing. The
 * other half needs no kernel: OwnerAnswer builds netlink bytes, and read_peer_owner_answer is
 * asked to judge them against the query from sample_query.
 */
#include "server/control/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvane::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection made and accepted in this process, both ends kept.
struct Pair {
    // Declared first because the acceptor and both sockets are built on it and must be destroyed
    // before it.
    net::io_context io;
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide. This
    // constructor also binds and listens.
    tcp::acceptor acceptor{io, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
    tcp::socket client{io};
    tcp::socket served{io};
    tcp::endpoint local;
    tcp::endpoint peer;

    Pair() {
        // Blocking connect before accept works on one thread: the kernel finishes the handshake
        // for a listening socket and queues the connection until accept takes it.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(served);
        // Kept now because the cases below close the sockets, and a closed socket can no longer
        // tell its endpoints.
        local = served.local_endpoint();
        peer = served.remote_endpoint();
    }
};

// Asks until the lookup fails or the time is up: the peer's socket changes state as the kernel
// gets to the closing handshake.
bool refused_in_time(const Pair& pair) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        // One failed lookup is enough, whatever its error. The state is only passing through, so
        // an early success is not yet a fault.
        if (!loopback_peer_owner(pair.local, pair.peer)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(PeerOwner, NamesTheUserOfAnEstablishedConnection) {
    Pair pair;
    const auto owner = accepted_peer_owner(pair.served);
    ASSERT_TRUE(owner) << owner.error();
    // Both ends were made by this process, so the peer's owner is its own effective user.
    EXPECT_EQ(*owner, ::geteuid());
    // The text is the reason for a refusal; empty means the peer is accepted.
    EXPECT_EQ(refuse_unless_own_user(pair.served), "");
}

// A closing socket is answered by the kernel with a stand-in owned by uid 0: for a server running
// as root that must not read as its own user.
TEST(PeerOwner, RefusesAConnectionWhosePeerIsClosing) {
    struct Case {
        const char* name;
        std::function<void(Pair&)> end;
    };
    const std::vector<Case> cases{
        {"peer closed, we still hold ours", [](Pair& pair) { pair.client.close(); }},
        {"both closed: the peer waits out its time",
         [](Pair& pair) {
             // The side that closes first is the one that ends in TIME_WAIT, so the client must go
             // first. The pause lets its closing reach our end before that closes too; the other
             // order would leave our end waiting instead of the peer's.
             pair.client.close();
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             pair.served.close();
         }},
        {"peer reset",
         [](Pair& pair) {
             // Linger on with zero seconds makes close send a reset instead of the normal closing
             // handshake.
             pair.client.set_option(net::socket_base::linger(true, 0));
             pair.client.close();
         }},
        {"peer half closed", [](Pair& pair) { pair.client.shutdown(tcp::socket::shutdown_send); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new pair for each case, so no state of an ended connection carries over.
        Pair pair;
        test.end(pair);
        EXPECT_TRUE(refused_in_time(pair));
    }
}

TEST(PeerOwner, RefusesAnAddressPairNoConnectionHas) {
    Pair pair;
    const tcp::endpoint elsewhere(net::ip::make_address("127.0.0.9"), pair.peer.port());
    EXPECT_FALSE(loopback_peer_owner(pair.local, elsewhere));
    // An IPv6 peer with an IPv4 local end cannot be one connection.
    const tcp::endpoint other_family(net::ip::address_v6::loopback(), pair.peer.port());
    EXPECT_FALSE(loopback_peer_owner(pair.local, other_family));
}

// Answers built by hand: only one message naming exactly the asked connection, established and
// with an inode, gives an owner.
struct OwnerAnswer {
    std::vector<std::byte> bytes;

    // Appends one netlink message, so calling it twice gives an answer of two. The length field
    // counts header and body without padding, while the buffer grows to the next multiple of 4. A
    // socket message has a 16-byte header and a 72-byte body, so a second one starts at offset 88.
    void add(std::uint16_t type, std::uint32_t sequence, const void* body, std::size_t size) {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        const std::size_t start = bytes.size();
        bytes.resize(start + NLMSG_ALIGN(header.nlmsg_len));
        // Copied rather than written through a cast pointer, as a byte buffer holds no nlmsghdr
        // object.
        std::memcpy(bytes.data() + start, &header, sizeof header);
        std::memcpy(bytes.data() + start + NLMSG_HDRLEN, body, size);
    }
};

PeerOwnerQuery sample_query() {
    // The two ends differ in both address and port, so mixing them up cannot go unnoticed.
    return peer_owner_query(tcp::endpoint(net::ip::make_address("127.0.0.1"), 4000),
                            tcp::endpoint(net::ip::make_address("127.0.0.5"), 50000));
}

// The answer that must be accepted; the cases below spoil one thing of it at a time. Ports are in
// host order in the query and in network order in the message, hence htons, while the addresses
// are copied byte for byte.
inet_diag_msg matching_socket(const PeerOwnerQuery& query) {
    inet_diag_msg diag{};
    diag.idiag_family = AF_INET;
    diag.idiag_state = TCP_ESTABLISHED;
    diag.id.idiag_sport = htons(query.source_port);
    diag.id.idiag_dport = htons(query.destination_port);
    std::memcpy(diag.id.idiag_src, query.source.data(), 16);
    std::memcpy(diag.id.idiag_dst, query.destination.data(), 16);
    diag.idiag_uid = 1000;
    diag.idiag_inode = 4242;
    return diag;
}

TEST(PeerOwner, ReadsOnlyAnAnswerNamingExactlyTheAskedConnection) {
    const PeerOwnerQuery query = sample_query();
    struct Case {
        const char* name;
        std::function<void(OwnerAnswer&)> build;
        bool owner;
    };
    // Turns a change to the matching socket into a builder. `change` is captured by value because
    // the parameter is gone once `with` returns; `query` outlives the cases and can be a
    // reference.
    const auto with = [&](std::function<void(inet_diag_msg&)> change) {
        return [&query, change](OwnerAnswer& answer) {
            auto diag = matching_socket(query);
            change(diag);
            answer.add(SOCK_DIAG_BY_FAMILY, query.sequence, &diag, sizeof diag);
        };
    };
    // The first case changes nothing, which shows that each refusal after it comes from its own
    // change. The address cases flip a single bit of the first address word.
    const std::vector<Case> cases{
        {"the connection", with([](inet_diag_msg&) {}), true},
        {"closing stand-in without inode", with([](inet_diag_msg& d) { d.idiag_uid = 0; d.idiag_inode = 0; }), false},
        {"waiting out its time", with([](inet_diag_msg& d) { d.idiag_state = TCP_TIME_WAIT; }), false},
        {"second half closed", with([](inet_diag_msg& d) { d.idiag_state = TCP_FIN_WAIT2; }), false},
        {"another source port", with([](inet_diag_msg& d) { d.id.idiag_sport = htons(50001); }), false},
        {"another destination port", with([](inet_diag_msg& d) { d.id.idiag_dport = htons(4001); }), false},
        {"another source address", with([](inet_diag_msg& d) { d.id.idiag_src[0] ^= htonl(1); }), false},
        {"another destination address", with([](inet_diag_msg& d) { d.id.idiag_dst[0] ^= htonl(1); }), false},
        {"another family", with([](inet_diag_msg& d) { d.idiag_family = AF_INET6; }), false},
        {"two sockets",
         [&](OwnerAnswer& answer) {
             auto diag = matching_socket(query);
             // Each message alone would be accepted; two of them leave open which socket is meant.
             answer.add(SOCK_DIAG_BY_FAMILY, query.sequence, &diag, sizeof diag);
             answer.add(SOCK_DIAG_BY_FAMILY, query.sequence, &diag, sizeof diag);
         },
         false},
        {"another request's answer",
         [&](OwnerAnswer& answer) {
             auto diag = matching_socket(query);
             // The body matches fully, so only the sequence number can cause the refusal.
             answer.add(SOCK_DIAG_BY_FAMILY, query.sequence + 1, &diag, sizeof diag);
         },
         false},
        {"no such socket",
         [&](OwnerAnswer& answer) {
             nlmsgerr error{};
             // Netlink reports errors as negative errno values.
             error.error = -ENOENT;
             answer.add(NLMSG_ERROR, query.sequence, &error, sizeof error);
         },
         false},
        {"done and nothing else",
         [&](OwnerAnswer& answer) {
             int zero = 0;
             answer.add(NLMSG_DONE, query.sequence, &zero, sizeof zero);
         },
         false},
        {"cut short",
         [&](OwnerAnswer& answer) {
             auto diag = matching_socket(query);
             answer.add(SOCK_DIAG_BY_FAMILY, query.sequence, &diag, sizeof diag);
             // Leaves 80 bytes of a message whose header still claims 88, so the reader must check
             // the length against the buffer.
             answer.bytes.resize(answer.bytes.size() - 8);
         },
         false},
        {"nothing", [](OwnerAnswer&) {}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        OwnerAnswer answer;
        test.build(answer);
        const auto owner = read_peer_owner_answer(answer.bytes, query);
        EXPECT_EQ(owner.has_value(), test.owner) << (owner ? "" : owner.error());
        // 1000 is the uid set in matching_socket.
        if (owner && test.owner) EXPECT_EQ(*owner, 1000u);
    }
}

}  // namespace
}  // namespace quorvane::server
