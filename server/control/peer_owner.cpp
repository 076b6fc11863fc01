/*
 * Finds out which user owns the other end of a local TCP connection by asking the Linux kernel
 * over a netlink socket, and refuses the connection unless that user is the one this process runs
 * as. The endpoints become a PeerOwnerQuery, which serves twice: to fill the request, and to check
 * that the answer is about the same connection. Each failure on the way is an error text, and
 * refusal_for turns it into a refusal, so a connection whose owner stays unknown is not let in.
 */
#include "server/control/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvane::server {
namespace {

// Closes the netlink socket on every way out of loopback_peer_owner. It cannot be copied, as two
// owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return descriptor_; }

private:
    int descriptor_;
};

std::array<std::uint8_t, 16> address_bytes(const boost::asio::ip::address& address) {
    std::array<std::uint8_t, 16> out{};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(out.data(), bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

// Compares all 16 bytes, so for IPv4 the unused words must be zero on both sides.
bool same_address(const __be32 (&kernel)[4], const std::array<std::uint8_t, 16>& asked) {
    return std::memcmp(kernel, asked.data(), asked.size()) == 0;
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

// Describes the connection as the peer's own socket sees it, so the peer is the source. With the
// channel on port 4100 and a client on 50512, source_port is 50512 and destination_port 4100.
// Swapped, the kernel would find the accepted socket and name this process's own user.
PeerOwnerQuery peer_owner_query(const boost::asio::ip::tcp::endpoint& local,
                                const boost::asio::ip::tcp::endpoint& peer) {
    PeerOwnerQuery query;
    query.ipv6 = peer.address().is_v6();
    query.source = address_bytes(peer.address());
    query.destination = address_bytes(local.address());
    query.source_port = peer.port();
    query.destination_port = local.port();
    return query;
}

// Accepts an answer only if it names exactly one established connection equal to the query. It
// does no input or output itself, just reads the bytes given.
Result<uid_t, std::string> read_peer_owner_answer(std::span<const std::byte> answer, const PeerOwnerQuery& query) {
    std::size_t offset = 0;
    std::size_t matches = 0;
    uid_t owner = 0;
    // `offset` never passes the end of the answer, so the unsigned subtraction cannot wrap.
    while (answer.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        // Copied out rather than cast, since a span of bytes promises no alignment for the struct.
        std::memcpy(&header, answer.data() + offset, sizeof header);
        // Both bounds are needed before the body is cut out: a length below the header's would
        // make the subtraction there wrap, and one beyond the rest would read past the buffer.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > answer.size() - offset) {
            return fail(std::string("the kernel's answer is cut short"));
        }
        const std::span<const std::byte> body = answer.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        if (header.nlmsg_seq != query.sequence) return fail(std::string("the kernel answered another request"));
        if (header.nlmsg_type == NLMSG_DONE) break;
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr error{};
            if (body.size() < sizeof error) return fail(std::string("the kernel's error answer is cut short"));
            std::memcpy(&error, body.data(), sizeof error);
            // Netlink carries errors as negative errno values. ENOENT gets its own text because it
            // simply means that no socket matched.
            if (error.error == -ENOENT) return fail(std::string("no such connection"));
            return fail("the kernel could not look the connection up: " + errno_text(-error.error));
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return fail(std::string("the kernel's answer is of another kind"));
        inet_diag_msg diag{};
        if (body.size() < sizeof diag) return fail(std::string("the kernel's socket answer is cut short"));
        std::memcpy(&diag, body.data(), sizeof diag);
        // Ports arrive in network byte order and are converted; addresses are compared as raw
        // bytes.
        const bool this_connection = diag.idiag_family == (query.ipv6 ? AF_INET6 : AF_INET) &&
                                     ntohs(diag.id.idiag_sport) == query.source_port &&
                                     ntohs(diag.id.idiag_dport) == query.destination_port &&
                                     same_address(diag.id.idiag_src, query.source) &&
                                     same_address(diag.id.idiag_dst, query.destination);
        if (!this_connection) return fail(std::string("the kernel named another connection"));
        if (diag.idiag_state != TCP_ESTABLISHED) return fail(std::string("the connection is no longer established"));
        // A closing socket the kernel keeps on its own has no inode and no owner of its own.
        if (diag.idiag_inode == 0) return fail(std::string("the peer's socket has been closed"));
        ++matches;
        owner = static_cast<uid_t>(diag.idiag_uid);
        // Messages start at multiples of 4, so one of 73 bytes takes a step of 76. The last may
        // come without its padding, so a step reaching or passing the end finishes the loop.
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= answer.size() - offset) break;
        offset += step;
    }
    if (matches == 0) return fail(std::string("the kernel named no connection"));
    // With two matches there would be no telling whose user id is right, so neither is used.
    if (matches > 1) return fail(std::string("the kernel named more than one connection"));
    return owner;
}

Result<uid_t, std::string> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& local,
                                               const boost::asio::ip::tcp::endpoint& peer) {
    // The query has a single family flag, taken from the peer, so it cannot describe a mixed pair.
    if (local.address().is_v4() != peer.address().is_v4()) {
        return fail(std::string("the two ends use different address families"));
    }
    const PeerOwnerQuery query = peer_owner_query(local, peer);
    Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return fail("the kernel could not be asked: " + errno_text(errno));
    // Limits the wait for an answer to one second; when it runs out, recvfrom fails and the lookup
    // ends as an error.
    timeval limit{.tv_sec = 1, .tv_usec = 0};
    (void)::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // Netlink expects the body directly behind the header in one message, and nlmsg_len counts
    // both.
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = query.sequence;
    request.body.sdiag_family = query.ipv6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // Every state, so that a closing socket is seen (and refused) rather than missed.
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(query.source_port);
    request.body.id.idiag_dport = htons(query.destination_port);
    std::memcpy(request.body.id.idiag_src, query.source.data(), query.source.size());
    std::memcpy(request.body.id.idiag_dst, query.destination.data(), query.destination.size());
    // The cookie would name one particular socket; this value tells the kernel to go by addresses
    // and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return fail("the kernel could not be asked: " + errno_text(errno));
    }
    // Aligned for the message header the kernel writes at its start.
    alignas(nlmsghdr) std::array<std::byte, 8192> answer{};
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t received = ::recvfrom(netlink.get(), answer.data(), answer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) return fail("the kernel did not answer: " + errno_text(errno));
    // Only the kernel itself (port id 0) answers for sockets.
    if (sender_size != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
        return fail(std::string("the answer did not come from the kernel"));
    }
    return read_peer_owner_answer(std::span<const std::byte>(answer.data(), static_cast<std::size_t>(received)),
                                  query);
}

// The error_code overloads are used because reading an endpoint can fail when the peer has already
// gone; that becomes an error text instead of an exception.
Result<uid_t, std::string> accepted_peer_owner(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) return fail("the connection's address could not be read: " + error.message());
    const auto peer = socket.remote_endpoint(error);
    if (error) return fail("the peer's address could not be read: " + error.message());
    return loopback_peer_owner(local, peer);
}

namespace {

// An empty text means the peer is accepted. The comparison uses the effective user id, the one
// this process acts under.
std::string refusal_for(const Result<uid_t, std::string>& owner) {
    if (!owner) return owner.error();
    if (*owner != ::geteuid()) return "the peer runs as user " + std::to_string(*owner);
    return {};
}

}  // namespace

std::string refuse_unless_own_user(const boost::asio::ip::tcp::socket& socket) {
    return refusal_for(accepted_peer_owner(socket));
}

// The same decision for callers that have the two endpoints but no socket; `local` is this side's
// end, and the order matters.
std::string refuse_unless_own_user(const boost::asio::ip::tcp::endpoint& local,
                                   const boost::asio::ip::tcp::endpoint& peer) {
    return refusal_for(loopback_peer_owner(local, peer));
}

}  // namespace quorvane::server
