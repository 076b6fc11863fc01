// The kernel's socket-diagnostics answer about a connection's peer, as any bytes: an owner comes
// back only from an answer that names exactly the asked connection, established and with an inode.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/check.hpp"
#include "server/control/peer_owner.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace net = boost::asio;
    const auto query = quorvane::server::peer_owner_query(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 4000),
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.5"), 50000));
    const std::span<const std::byte> answer(reinterpret_cast<const std::byte*>(data), size);
    const auto owner = quorvane::server::read_peer_owner_answer(answer, query);
    if (owner) {
        // Some message of the answer is the one socket it names; find it and check what it says.
        bool found = false;
        std::size_t offset = 0;
        while (size - offset >= sizeof(nlmsghdr) + sizeof(inet_diag_msg)) {
            nlmsghdr header{};
            std::memcpy(&header, data + offset, sizeof header);
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                inet_diag_msg diag{};
                std::memcpy(&diag, data + offset + NLMSG_HDRLEN, sizeof diag);
                check(diag.idiag_state == TCP_ESTABLISHED, "an owner comes only from an established socket");
                check(diag.idiag_inode != 0, "an owner comes only from a socket with an inode");
                check(ntohs(diag.id.idiag_sport) == 50000 && ntohs(diag.id.idiag_dport) == 4000,
                      "an owner comes only from the asked ports");
                check(diag.idiag_uid == *owner, "the owner is the socket's");
                found = true;
                break;
            }
            if (header.nlmsg_len < sizeof header) break;
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
        check(found, "an owner comes from a socket message");
    }
    return 0;
}
