// Listen addresses and the errors of a failed listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpserver/listen_address.h"
#include "httpserver/server.h"
#include "support/service.h"
#include "test_server.h"

namespace httpserver_test {
namespace {

void Ok(http::ResponseWriter& writer, const http::Request&) { writer.Write("ok"); }

// An empty error in the table means that the split must succeed. For the rows with an error, the
// host and port columns stay empty and are not compared.
TEST(SplitHostPortTest, SplitsOrExplains) {
  struct Case {
    std::string address, host, port, error;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:9098", "0.0.0.0", "9098", ""},
      {":9098", "", "9098", ""},
      {"[::]:9098", "::", "9098", ""},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", ""},
      {"localhost:", "localhost", "", ""},
      {":::9098", "", "", "address :::9098: too many colons in address"},
      {"9098", "", "", "address 9098: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto split = httpserver::SplitHostPort(c.address);
    EXPECT_EQ(split.error.Text(), c.error) << c.address;
    // Only a successful split has a host and port to compare; for a failed one the error text
    // checked above is the whole result.
    if (!split.ok()) continue;
    EXPECT_EQ(split.value.host, c.host) << c.address;
    EXPECT_EQ(split.value.port, c.port) << c.address;
  }
}

// An IPv4 socket bound to the port, as another process would hold it.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~PortHolder() { ::close(fd_); }

 private:
  int fd_;
};

TEST(ListenTest, FailedListenExplainsItself) {
  int port = testing_support::FreePort();
  PortHolder holder(port);
  std::string busy = std::to_string(port);
  struct Case {
    std::string address, error;
  };
  // The expected texts have two forms. A failed bind gives the whole address after "listen tcp",
  // while an address that cannot be parsed or looked up gives "listen tcp:" and then the reason.
  // Port 99999 is refused because ports end at 65535.
  std::vector<Case> cases = {
      {"127.0.0.1:" + busy, "listen tcp 127.0.0.1:" + busy + ": bind: address already in use"},
      {"0.0.0.0:" + busy, "listen tcp 0.0.0.0:" + busy + ": bind: address already in use"},
      {":" + busy, "listen tcp :" + busy + ": bind: address already in use"},
      {":::9098", "listen tcp: address :::9098: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"nosuchhost.invalid:80", "listen tcp: lookup nosuchhost.invalid: no such host"},
  };
  // Ports below 1024 are normally reserved for privileged processes. Root could bind port 80 and
  // would then go on serving, so the case is added only for other users.
  if (geteuid() != 0) cases.push_back({"0.0.0.0:80", "listen tcp 0.0.0.0:80: bind: permission denied"});
  for (const auto& c : cases) {
    httpserver::HttpServer server(OptionsFor(c.address, Ok));
    // This runs on the test's own thread, so each case has to fail before serving begins; a
    // successful listen would block the loop here.
    EXPECT_EQ(server.ListenAndServe().Text(), c.error);
    // A server that never listened has nothing to wait for.
    EXPECT_FALSE(server.Shutdown(std::chrono::steady_clock::now()));
  }
}

TEST(ListenTest, BracketedIpv6WildcardTakesBothFamilies) {
  // The probe only asks whether the system can create an IPv6 socket at all.
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 here";
  ::close(probe);
  TestServer server(Ok, "::");
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/").body, "ok");  // over IPv4

  // The same port is now tried through ::1. A completed connect is proof enough that the socket
  // takes IPv6, so no request is sent.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(server.port()));
  address.sin6_addr = in6addr_loopback;
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(ListenTest, ShutdownBeforeListeningEndsServingAtOnce) {
  httpserver::HttpServer server(OptionsFor("127.0.0.1:" + std::to_string(testing_support::FreePort()), Ok));
  EXPECT_FALSE(server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  // The earlier shutdown has to be remembered by the server: nobody else is left to stop it, and
  // this call would otherwise block the test.
  EXPECT_FALSE(server.ListenAndServe());
}

}  // namespace
}  // namespace httpserver_test
