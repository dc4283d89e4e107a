/*
 * Gives an acceptor its listening socket, either by opening one for an address or by taking over a
 * descriptor that listens already. Listen splits the address, parses the port, resolves the host
 * and then opens, binds and listens, and the first step that fails ends it with an error. Adopt
 * checks the descriptor before the acceptor takes it. Both report socket failures through
 * SocketErrorText.
 */
#include "httpserver/listener.h"

#include <sys/socket.h>

#include <optional>
#include <string>

#include "httpserver/listen_address.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The host's address: a literal as it is, a name resolved with a preference for IPv4.
util::Result<asio::ip::address> ResolveHost(const std::string& host, const tcp::acceptor::executor_type& executor) {
  // Any unspecified address will do here, since Listen replaces it with what Wildcard chooses.
  if (host.empty()) return asio::ip::address(asio::ip::address_v6::any());
  boost::system::error_code error;
  asio::ip::address literal = asio::ip::make_address(host, error);
  if (!error) return literal;
  tcp::resolver resolver(executor);
  // This lookup blocks the calling thread until the resolver answers.
  auto results = resolver.resolve(host, "", error);
  if (error || results.empty()) {
    // An empty result without an error has no error text to show, so it counts as an unknown host
    // too.
    std::string why = !error || error == asio::error::host_not_found ? "no such host" : SocketErrorText(error);
    return util::Error("lookup " + host + ": " + why);
  }
  for (const auto& result : results) {
    if (result.endpoint().address().is_v4()) return result.endpoint().address();
  }
  return results.begin()->endpoint().address();
}

// The IPv6 wildcard, which takes IPv4 clients too, unless the system has no IPv6.
asio::ip::address Wildcard(const tcp::acceptor::executor_type& executor) {
  // The probe is only opened, never bound, and its destructor closes it on return.
  tcp::socket probe(executor);
  boost::system::error_code error;
  probe.open(tcp::v6(), error);
  if (error) return asio::ip::address_v4::any();
  return asio::ip::address_v6::any();
}

// Any failing step closes the acceptor again, so it is left open only on success. `shown` is the
// address as the error text gives it, which may differ from `endpoint`.
util::Error OpenBindListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, const std::string& shown) {
  auto failed = [&](std::string_view step, const boost::system::error_code& error) {
    acceptor.close();
    return util::Error("listen tcp " + shown + ": " + std::string(step) + ": " + SocketErrorText(error));
  };
  boost::system::error_code error;
  if (acceptor.open(endpoint.protocol(), error); error) return failed("socket", error);
  // This must come before bind: it lets a restarted server take its port while old connections on
  // it are still in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), error); error) return failed("setsockopt", error);
  // Whether an IPv6 socket takes IPv4 clients by default is a system setting, so it is set here,
  // before bind fixes it.
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    if (acceptor.set_option(asio::ip::v6_only(false), error); error) return failed("setsockopt", error);
  }
  if (acceptor.bind(endpoint, error); error) return failed("bind", error);
  if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) return failed("listen", error);
  return {};
}

// The protocol of a listening TCP socket; nullopt for any other descriptor.
std::optional<tcp> ListeningTcp(int fd) {
  int type = 0;
  int listening = 0;
  sockaddr_storage address{};
  socklen_t type_size = sizeof type;
  socklen_t listening_size = sizeof listening;
  socklen_t address_size = sizeof address;
  // Asking for the type also fails for a descriptor that is closed or is no socket at all.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM) return std::nullopt;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_size) != 0 || !listening) return std::nullopt;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0) return std::nullopt;
  // A listening Unix stream socket passes the checks above; its address family rules it out here.
  if (address.ss_family == AF_INET) return tcp::v4();
  if (address.ss_family == AF_INET6) return tcp::v6();
  return std::nullopt;
}

}  // namespace

util::Error Listen(std::string_view address, tcp::acceptor& acceptor) {
  auto host_port = SplitHostPort(address);
  if (!host_port.ok()) return util::Error("listen tcp: " + host_port.error.Text());
  auto port = ParsePort(host_port.value.port);
  if (!port.ok()) return util::Error("listen tcp: " + port.error.Text());
  const std::string& host = host_port.value.host;
  auto ip = ResolveHost(host, acceptor.get_executor());
  if (!ip.ok()) return util::Error("listen tcp: " + ip.error.Text());

  std::string shown = host.empty() ? ":" + std::to_string(port.value) : JoinHostPort(ip.value.to_string(), port.value);
  asio::ip::address listen_ip = ip.value.is_unspecified() ? Wildcard(acceptor.get_executor()) : ip.value;
  return OpenBindListen(acceptor, tcp::endpoint(listen_ip, port.value), shown);
}

// On success the acceptor owns `fd` and closes it; a descriptor that fails the check is left
// untouched with the caller.
util::Error Adopt(int fd, tcp::acceptor& acceptor) {
  std::string shown = "listen tcp: file descriptor " + std::to_string(fd);
  std::optional<tcp> protocol = ListeningTcp(fd);
  if (!protocol) return util::Error(shown + " is not a listening TCP socket");
  boost::system::error_code error;
  if (acceptor.assign(*protocol, fd, error); error) return util::Error(shown + ": " + SocketErrorText(error));
  return {};
}

std::string SocketErrorText(const boost::system::error_code& error) {
  // System errors carry an errno value; others, such as the resolver's, have a category with its
  // own messages.
  if (error.category() == boost::system::system_category()) return util::ErrnoText(error.value());
  return error.message();
}

}  // namespace httpserver
