// What a connection may cost: deadlines on every wait, the connection cap with shedding, handlers
// that throw, and slow handlers that must not hold up quick ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "httpserver/server_state.h"
#include "selfstats/counters.h"
#include "support/service.h"
#include "test_server.h"

namespace httpserver_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

void Ok(http::ResponseWriter& writer, const http::Request&) { writer.Write("ok"); }

// The three waits are short enough to run out during a test, yet long enough for a prompt client
// to finish within them.
httpserver::Limits ShortTimeouts() {
  httpserver::Limits limits;
  limits.read_header_timeout = 300ms;
  limits.idle_timeout = 300ms;
  limits.write_timeout = 300ms;
  return limits;
}

// How long the server takes to close the client's connection.
Clock::duration TimeToClose(Client& client) {
  // The five seconds are only how long the test is willing to wait. The callers set their own,
  // tighter bound on the result.
  auto start = Clock::now();
  EXPECT_TRUE(client.ClosedByServer(5s));
  return Clock::now() - start;
}

TEST(LimitsTest, EveryWaitOnTheClientHasADeadline) {
  TestServer server(Ok, "127.0.0.1", ShortTimeouts());

  // The three clients stall at different points: before the first byte, in the middle of a head,
  // and after a finished exchange. Each point needs its own deadline to expire.
  Client silent(server.port());
  Client half_head(server.port());
  half_head.Send("GET /x HTTP/1.1\r\nHost: h\r\n");
  Client idle(server.port());
  idle.Send(kRequest);
  EXPECT_EQ(Body(idle.ReadResponse()), "ok");

  // The deadlines run side by side while the clients are looked at in turn, so a later one may be
  // closed already and show almost no wait.
  for (Client* client : {&silent, &half_head, &idle}) {
    auto waited = TimeToClose(*client);
    EXPECT_LT(waited, 2s);
  }
  // Each was kept at least until its deadline.
  Client late(server.port());
  // A pause of 100 ms is well within the 300 ms allowed before the request arrives, so this
  // connection must still be served.
  std::this_thread::sleep_for(100ms);
  late.Send(kRequest);
  EXPECT_EQ(Body(late.ReadResponse()), "ok");
}

TEST(LimitsTest, AClientThatStopsReadingIsDroppedAfterTheWriteTimeout) {
  // This is 32 MiB, meant to be more than the socket buffers on both sides can hold, so the
  // server's write must stall once the client stops reading.
  const std::string big(32 << 20, 'x');
  TestServer server([&big](http::ResponseWriter& writer,
                           const http::Request& request) { writer.Write(request.path == "/x" ? big : "ok"); },
                    "127.0.0.1", ShortTimeouts());
  Client reader(server.port());
  reader.Send(kRequest);
  // One second is more than three times the write timeout, so the server has given up by the time
  // the client reads again. What was already buffered still arrives, which is why the result is
  // shorter than the body but need not be empty.
  std::this_thread::sleep_for(1s);  // reads nothing meanwhile
  std::optional<std::string> got = reader.ReadUntilClosed(5s);
  ASSERT_TRUE(got);
  EXPECT_LT(got->size(), big.size()) << "the whole response arrived";
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/after").body, "ok");
}

TEST(LimitsTest, AtTheCapTheOldestIdleOrHalfSentConnectionsMakeRoom) {
  httpserver::Limits limits;
  limits.max_connections = 3;
  TestServer server(Ok, "127.0.0.1", limits);
  // The count is a running total that other tests may have raised, so only its growth from here
  // matters.
  const uint64_t shed_before = selfstats::Total(selfstats::Event::kConnectionShed);
  std::vector<std::unique_ptr<Client>> hogs;
  for (int i = 0; i < 3; i++) {
    hogs.push_back(std::make_unique<Client>(server.port()));
    // The empty line that ends the head is missing, so each connection stays half sent. The pause
    // after it gives the three clearly different ages.
    hogs.back()->Send("GET /x HTTP/1.1\r\n");
    std::this_thread::sleep_for(20ms);
  }
  // The three hogs already fill the cap, so the first of these requests needs one of them to be
  // closed. The later ones can use the place it left, which is why the count below must rise by at
  // least one and not by five.
  for (int scrape = 0; scrape < 5; scrape++) {
    EXPECT_EQ(testing_support::HttpGet(server.port(), "/fresh").body, "ok") << scrape;
  }
  // The oldest went first.
  EXPECT_TRUE(hogs[0]->ClosedByServer(2s));
  EXPECT_GE(selfstats::Total(selfstats::Event::kConnectionShed), shed_before + 1);
}

TEST(LimitsTest, ConnectionCapDefaultsToAMemoryBudgetWithinTheOpenFileLimit) {
  // The open file limit belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t files;
    int64_t configured, expected;
  };
  // With 20000 files the default is 15000, and a configured 18000 replaces it. With 1024 files
  // both the default and a configured 5000 come down to 960, which leaves 64 files for other uses.
  for (const Case& c : {Case{20000, 0, 15000}, Case{20000, 18000, 18000}, Case{1024, 0, 960}, Case{1024, 5000, 960}}) {
    // The soft limit cannot be raised above the hard one, so a case that needs more files than
    // this machine allows is skipped.
    if (c.files > saved.rlim_max) continue;
    rlimit limit{c.files, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    httpserver::Limits limits;
    limits.max_connections = c.configured;
    EXPECT_EQ(httpserver::Resolve(limits).max_connections, c.expected) << c.files << " files, " << c.configured;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(LimitsTest, AFloodOfConnectionsThatHasGoneIsToldOncePerPeak) {
  httpserver::ConnectionTracker tracker(100000);
  // Each entry lives in its own allocation, so its address stays the same when the vector grows
  // while the tracker knows the entry. The -1 stands in place of a socket, as no connection is
  // opened.
  std::vector<std::unique_ptr<httpserver::ConnectionTracker::Entry>> entries;
  auto open = [&](int count) {
    for (int i = 0; i < count; i++) {
      entries.push_back(std::make_unique<httpserver::ConnectionTracker::Entry>(-1));
      tracker.Add(*entries.back());
    }
  };
  auto close_down_to = [&](size_t left) {
    while (entries.size() > left) {
      // The entry leaves the tracker before pop_back destroys it. The other order would hand the
      // tracker a dead object.
      tracker.Remove(*entries.back());
      entries.pop_back();
    }
  };
  open(200);
  close_down_to(0);
  EXPECT_FALSE(tracker.FellFarBelowPeak());  // too few to matter
  // From a peak of 1000, a fall to 300 is not yet far enough, but 250, a quarter of the peak, is.
  // Having said so once, the tracker measures from the 250 that are left, so the second question
  // gets a no.
  open(1000);
  close_down_to(300);
  EXPECT_FALSE(tracker.FellFarBelowPeak());
  close_down_to(250);
  EXPECT_TRUE(tracker.FellFarBelowPeak());
  EXPECT_FALSE(tracker.FellFarBelowPeak());
  close_down_to(0);
  EXPECT_FALSE(tracker.FellFarBelowPeak());  // 250 is no peak of many
}

TEST(LimitsTest, AHandlerThatThrowsGetsA500AndTheServerGoesOn) {
  TestServer server([](http::ResponseWriter& writer, const http::Request& request) {
    if (request.path == "/throw") throw std::length_error("too long");
    // An int is not a std::exception, so a server that caught only that type would let this one
    // escape.
    if (request.path == "/throw-anything") throw 42;
    writer.Write("ok");
  });
  for (const char* path : {"/throw", "/throw-anything"}) {
    Client client(server.port());
    client.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    std::optional<std::string> response = client.ReadUntilClosed();
    ASSERT_TRUE(response) << path;
    EXPECT_THAT(*response, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(*response, HasSubstr("Connection: close\r\n"));
  }
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/after").body, "ok");
}

// Slow handlers, and handlers of varying cost once they have been slow, run on the workers.
class SlowHandlers : public ::testing::TestWithParam<http::HandlerCost> {};

TEST_P(SlowHandlers, DoNotHoldUpQuickOnes) {
  httpserver::Limits limits;
  // With a single I/O thread and a single worker there is no spare thread to hide behind: a slow
  // handler on the I/O thread would hold up the quick request for certain.
  limits.io_threads = 1;
  limits.worker_threads = 1;
  TestServer server(
      [](http::ResponseWriter& writer, const http::Request& request) {
        if (request.path == "/slow") std::this_thread::sleep_for(400ms);
        writer.Write("ok");
      },
      "127.0.0.1", limits, {{"/slow", {.cost = GetParam(), .body_method = "", .is_public = false}}});
  if (GetParam() == http::HandlerCost::kVaries) {
    // The first one runs on the I/O thread and shows what such handlers cost.
    EXPECT_EQ(testing_support::HttpGet(server.port(), "/slow").body, "ok");
  }
  std::vector<std::thread> scrapes;
  for (int i = 0; i < 4; i++) {
    scrapes.emplace_back([&] { EXPECT_EQ(testing_support::HttpGet(server.port(), "/slow").body, "ok"); });
  }
  // The pause lets the slow requests reach the server first. The one that is running then has
  // about 300 ms of its 400 ms left, so a quick request that had to wait for it would miss the 300
  // ms bound below.
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/quick").body, "ok");
  EXPECT_LT(Clock::now() - start, 300ms);
  for (auto& scrape : scrapes) scrape.join();
}

// The function turns each cost into a readable suffix for the test's name.
INSTANTIATE_TEST_SUITE_P(Costs, SlowHandlers, ::testing::Values(http::HandlerCost::kSlow, http::HandlerCost::kVaries),
                         [](const auto& info) { return info.param == http::HandlerCost::kSlow ? "Slow" : "Varies"; });

}  // namespace
}  // namespace httpserver_test

namespace httpserver {
namespace {

TEST(VaryingCostTest, HandlersGoToTheWorkersOnlyWhileTheyHaveLatelyBeenSlow) {
  using namespace std::chrono_literals;
  VaryingCost cost;
  EXPECT_FALSE(cost.WorthAWorker());
  // With no runs recorded the answer is no, so a handler starts on the I/O thread. Fifty runs of
  // 0.1 ms do not change that, but fifty of 2 ms do.
  for (int i = 0; i < 50; i++) cost.Record(100us);
  EXPECT_FALSE(cost.WorthAWorker()) << "a tenth of a millisecond is quick";
  for (int i = 0; i < 50; i++) cost.Record(2ms);
  EXPECT_TRUE(cost.WorthAWorker());
  // The judgement has to swing back as well: a hundred runs of 5 microseconds must outweigh the
  // fifty slow ones before them.
  for (int i = 0; i < 100; i++) cost.Record(5us);
  EXPECT_FALSE(cost.WorthAWorker());
}

}  // namespace
}  // namespace httpserver
