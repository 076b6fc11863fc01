/*
 * Classifies and prints peer addresses: the loopback test looks at the first IPv4 byte or compares
 * with ::1, and the text form brackets IPv6 so that its colons stay apart from the port's.
 */
#include "server/http/peer.hpp"

namespace quorvane::server {

bool is_loopback_peer(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

std::string peer_text(const PeerAddress& peer) {
    const auto address = peer.address();
    std::string text;
    if (address.is_v6()) text.push_back('[');
    text.append(address.to_string());
    if (address.is_v6()) text.push_back(']');
    text.push_back(':');
    text.append(std::to_string(peer.port()));
    return text;
}

}  // namespace quorvane::server
