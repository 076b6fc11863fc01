/*
 * Decides whether a Host header names this machine, by parsing it as an address literal or
 * comparing it with known names. Nothing is resolved through DNS. Names are lowered on both sides,
 * so the caller's list must already be lower-case, as the one built here is.
 */
#include "server/http/host_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/ip/address.hpp>

namespace quorvane::server {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> own_host_names() {
    std::array<char, 256> buffer{};
    // One byte less than the zero-filled buffer, so the name stays terminated even when the system
    // cuts it short.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    const std::string name = lower(buffer.data());
    if (name.empty()) return {};
    return {name, name + ".local"};
}

bool is_allowed_host(std::string_view host_header, const std::vector<std::string>& own_names) {
    std::string_view name = host_header;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) return false;
    boost::system::error_code error;
    if (name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = name.substr(close + 1);
        // For "[::1]:8723" the rest is ":8723" and the literal "::1". A bare colon passes too, as
        // no digits count as all digits.
        if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return false;
        const std::string_view literal = name.substr(1, close - 1);
        // A zone id names an interface of the sender's machine, never this server.
        if (literal.find('%') != std::string_view::npos) return false;
        (void)boost::asio::ip::make_address_v6(std::string(literal), error);
        return !error;
    }
    // An unbracketed IPv6 address is not accepted: "::1" splits into the name ":" and port "1",
    // and ":" then matches nothing.
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        if (!all_digits(name.substr(colon + 1))) return false;
        name = name.substr(0, colon);
    }
    if (name.ends_with('.')) name.remove_suffix(1);
    // Reached by ":8723" or ".", which held no name at all.
    if (name.empty()) return false;
    (void)boost::asio::ip::make_address_v4(std::string(name), error);
    if (!error) return true;
    const std::string named = lower(name);
    if (named == "localhost") return true;
    return std::find(own_names.begin(), own_names.end(), named) != own_names.end();
}

}  // namespace quorvane::server
