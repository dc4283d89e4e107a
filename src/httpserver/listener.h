#pragma once

#include <utility>  // before Asio, which needs it with Boost 1.74 and C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace httpserver {

// Opens `acceptor` listening on a "host:port" address. An empty or wildcard host listens on all
// addresses, over IPv6 and IPv4 together where the system allows. Errors read like Go's:
// "listen tcp 0.0.0.0:9098: bind: address already in use",
// "listen tcp: address :::9098: too many colons in address".
util::Error Listen(std::string_view address, boost::asio::ip::tcp::acceptor& acceptor);

// The text of a socket error: the system's message with a lower-case first letter.
std::string SocketErrorText(const boost::system::error_code& error);

}  // namespace httpserver
