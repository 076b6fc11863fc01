/*
 * Checks an error against a fixed list of codes for an ended connection; other codes, success
 * included, give false.
 */
#include "server/socket/peer_end.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace quorvane::server {

bool is_peer_gone(const boost::system::error_code& error) {
    namespace asio_error = boost::asio::error;
    // A cancelled operation ends with operation_aborted, which is not listed, so it does not count
    // as a departed peer.
    return error == boost::beast::websocket::error::closed || error == asio_error::eof ||
           error == boost::beast::http::error::end_of_stream || error == asio_error::connection_reset ||
           error == asio_error::connection_aborted || error == asio_error::not_connected ||
           error == asio_error::broken_pipe || error == asio_error::shut_down;
}

}  // namespace quorvane::server
