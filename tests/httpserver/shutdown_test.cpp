// Graceful shutdown: what closes at once, what is waited for, and the deadline.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <vector>

#include "support/service.h"
#include "test_server.h"

namespace httpserver_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A handler that sleeps for the time given in the query (in ms) and tells when it has started.
class SleepyHandler {
 public:
  void operator()(http::ResponseWriter& writer, const http::Request& request) {
    started_.count_down();
    std::this_thread::sleep_for(milliseconds(request.raw_query.empty() ? 0 : std::stoi(request.raw_query)));
    writer.Write("done");
  }
  void WaitUntilStarted() { started_.wait(); }

 private:
  std::latch started_{1};
};

TEST(ShutdownTest, IdleConnectionsCloseAtOnce) {
  TestServer server([](http::ResponseWriter& writer, const http::Request&) { writer.Write("ok"); });
  Client idle(server.port());
  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  idle.ReadResponse();

  auto start = Clock::now();
  EXPECT_FALSE(server.Shutdown(std::chrono::seconds(2)));
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_FALSE(server.Served());
  EXPECT_THROW(testing_support::HttpGet(server.port(), "/"), std::runtime_error);
}

TEST(ShutdownTest, BusyConnectionFinishesThenCloses) {
  SleepyHandler handler;
  TestServer server(std::ref(handler));
  Client busy(server.port());
  busy.Send("GET /?300 HTTP/1.1\r\nHost: h\r\n\r\n");
  handler.WaitUntilStarted();

  auto start = Clock::now();
  EXPECT_FALSE(server.Shutdown(std::chrono::seconds(2)));
  EXPECT_GE(Clock::now() - start, milliseconds(200));
  std::string response = busy.ReadResponse();
  EXPECT_EQ(Body(response), "done");
  EXPECT_EQ(HeaderValue(response, "Connection"), "close");
  EXPECT_TRUE(busy.ClosedByServer());
}

TEST(ShutdownTest, DeadlinePassesWhileAHandlerIsBusy) {
  SleepyHandler handler;
  TestServer server(std::ref(handler));
  Client busy(server.port());
  busy.Send("GET /?600 HTTP/1.1\r\nHost: h\r\n\r\n");
  handler.WaitUntilStarted();

  auto start = Clock::now();
  EXPECT_EQ(server.Shutdown(milliseconds(100)).Text(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, milliseconds(400));
  // The busy connection was left alone and still gets its answer.
  EXPECT_EQ(Body(busy.ReadResponse()), "done");
}

TEST(ShutdownTest, FreshSilentConnectionIsWaitedFor) {
  TestServer server([](http::ResponseWriter& writer, const http::Request&) { writer.Write("ok"); });
  Client silent(server.port());
  // Connections are accepted in order: once a later one is answered, the silent one is in.
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/").body, "ok");
  EXPECT_EQ(server.Shutdown(milliseconds(100)).Text(), "context deadline exceeded");
  // It may still send its request and gets the answer.
  silent.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Body(silent.ReadResponse()), "ok");
}

int OpenFileCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Accepting fails while the process has no file descriptor left; serving goes on afterwards.
TEST(ShutdownTest, FailedAcceptsDoNotEndServing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' type checks open pipes of their own and fail when no descriptor is left.
  GTEST_SKIP() << "not with sanitizers";
#endif
  TestServer server([](http::ResponseWriter& writer, const http::Request&) { writer.Write("ok"); });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(OpenFileCount() + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<std::unique_ptr<Client>> clients;
  try {
    while (true) clients.push_back(std::make_unique<Client>(server.port()));
  } catch (const std::runtime_error&) {
  }
  std::this_thread::sleep_for(milliseconds(50));  // the server's accepts fail meanwhile
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  clients.clear();
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/").body, "ok");
}

}  // namespace
}  // namespace httpserver_test
