// Serving on a listening socket that the service manager passed, and the probe of the event loops.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "httpserver/server.h"
#include "support/service.h"
#include "test_server.h"

namespace httpserver_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A socket of the test's own on a free loopback port, which stays with the test like the service
// manager's copy.
int ListeningSocket(int port, bool listen = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listen && ::listen(fd, 16) != 0)) {
    throw std::runtime_error("cannot listen");
  }
  return fd;
}

http::Handler Answer(std::string text) {
  return [text](http::ResponseWriter& writer, const http::Request&) { writer.Write(text); };
}

TEST(PassedListenerTest, ServesOnItAndLeavesItListeningForTheNextProcess) {
  int port = testing_support::FreePort();
  int managers_copy = ListeningSocket(port);
  {
    // The address is not listened on: the passed socket is served instead.
    httpserver::HttpServer server(OptionsFor("127.0.0.1:1", Answer("first")));
    server.UseListener(::dup(managers_copy));
    std::promise<void> listening;
    std::thread serving([&] { EXPECT_FALSE(server.ListenAndServe([&listening] { listening.set_value(); })); });
    listening.get_future().wait();
    EXPECT_EQ(testing_support::HttpGet(port, "/").body, "first");
    EXPECT_FALSE(server.Shutdown(Clock::now() + std::chrono::seconds(2)));
    serving.join();
  }
  // Between the two processes the connection waits in the socket's queue; the next one answers it.
  Client waiting(port);
  waiting.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  httpserver::HttpServer next(OptionsFor("127.0.0.1:1", Answer("second")));
  next.UseListener(managers_copy);
  std::thread serving([&] { EXPECT_FALSE(next.ListenAndServe()); });
  EXPECT_EQ(Body(waiting.ReadResponse()), "second");
  EXPECT_FALSE(next.Shutdown(Clock::now() + std::chrono::seconds(2)));
  serving.join();
}

TEST(PassedListenerTest, ADescriptorThatIsNotAListeningTcpSocketIsRefused) {
  int not_listening = ListeningSocket(testing_support::FreePort(), false);
  int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int unix_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::listen(unix_listening, 1);
  for (int fd : {not_listening, datagram, unix_listening}) {
    httpserver::HttpServer server(OptionsFor("127.0.0.1:1", Answer("")));
    server.UseListener(fd);
    EXPECT_EQ(server.ListenAndServe().Text(),
              "listen tcp: file descriptor " + std::to_string(fd) + " is not a listening TCP socket");
    ::close(fd);
  }
}

TEST(LoopProbeTest, AStuckLoopFailsTheProbeUntilItTurnsAgain) {
  std::latch entered(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  httpserver::Limits limits;
  limits.io_threads = 2;
  TestServer server(
      [&](http::ResponseWriter& writer, const http::Request&) {
        entered.count_down();
        released.wait();
        writer.Write("ok");
      },
      "127.0.0.1", limits);
  auto within = [] { return Clock::now() + milliseconds(200); };
  EXPECT_TRUE(server.server().LoopsTurn(within()));

  // A quick handler runs on its connection's I/O thread and holds that loop.
  Client client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.wait();
  EXPECT_FALSE(server.server().LoopsTurn(within()));

  release.set_value();
  EXPECT_EQ(Body(client.ReadResponse()), "ok");
  EXPECT_TRUE(server.server().LoopsTurn(within()));
}

}  // namespace
}  // namespace httpserver_test
