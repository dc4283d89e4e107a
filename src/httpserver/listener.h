#pragma once

#include <string>
#include <string_view>

#include "util/asio.h"
#include "util/error.h"

namespace httpserver {

// Opens `acceptor` listening on a "host:port" address. An empty or wildcard host listens on all
// addresses, over IPv6 and IPv4 together where the system allows. Errors read like Go's:
// "listen tcp 0.0.0.0:9098: bind: address already in use",
// "listen tcp: address :::9098: too many colons in address".
util::Error Listen(std::string_view address, boost::asio::ip::tcp::acceptor& acceptor);

// Makes `acceptor` serve on `fd`, a TCP socket that is listening already. A descriptor that is
// not one gives "listen tcp: file descriptor 3 is not a listening TCP socket".
util::Error Adopt(int fd, boost::asio::ip::tcp::acceptor& acceptor);

// The text of a socket error: the system's message with a lower-case first letter.
std::string SocketErrorText(const boost::system::error_code& error);

}  // namespace httpserver
