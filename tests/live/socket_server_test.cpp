// The feed's Unix socket: lines applied as they come with errors written back and the tally at the
// end, what it reads at the stop, the limits that keep clients from wedging it, and what it does with
// the file at its path.

#include "live/socket_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "scrape_text.h"
#include "support/log_capture.h"
#include "support/service.h"
#include "support/unix_socket.h"

namespace live {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing_support::SendOverSocket;
using testing_support::UnixClient;
using namespace std::chrono_literals;

const std::string kRun = R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":false,"errorful":false})";

class SocketServerTest : public ::testing::Test {
 protected:
  SocketServerTest() { collector_.StartLiveFeed(); }

  std::unique_ptr<SocketServer> Listen(SocketLimits limits = {}) {
    auto server = SocketServer::Listen(path_.string(), feed_, limits);
    if (!server.ok()) ADD_FAILURE() << server.error.Text();
    return std::move(server.value);
  }
  std::string RunCount() {
    for (const std::string& line : ScrapeLines(collector_)) {
      if (line.starts_with("zelq_checkapply_total{")) return line.substr(line.rfind(' ') + 1);
    }
    return "none";
  }

  testing_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "made" / "events.sock";
  metrics::ResourceStateCollector collector_;
  Feed feed_{collector_, Limits{}};
};

TEST_F(SocketServerTest, AppliesEachLineWritesBackEachErrorAndTheTally) {
  auto server = Listen();
  testing_support::LogCapture log;
  // A line over the limit is reported once; the lines around it, and a last one without a line end, count.
  std::string stream = kRun + "\n{}\n" + std::string(Feed::kMaxLineBytes + 10, 'x') + "\n" + kRun + "\n\n";
  for (int i = 0; i < 1000; i++) stream += kRun + "\n";
  stream += kRun;
  EXPECT_EQ(SendOverSocket(path_, stream),
            "line 2: type: missing\n"
            "line 3: longer than 65536 bytes\n"
            "line 5: not valid JSON (at byte 1)\n"
            "{\"applied\":1003,\"refused\":3}\n");
  EXPECT_EQ(RunCount(), "1003");
  EXPECT_EQ(SendOverSocket(path_, kRun + "\n" + kRun + "\n"), "{\"applied\":2,\"refused\":0}\n");
  server.reset();
  EXPECT_THAT(log.Lines(),
              HasSubstr("warning: Live feed: socket " + path_.string() + " refused line 2: type: missing"));
}

TEST_F(SocketServerTest, ALineSentInPiecesIsAppliedWhole) {
  auto server = Listen();
  UnixClient client(path_);
  for (char byte : kRun + "\n" + kRun) {
    client.Send(std::string(1, byte));
  }
  client.CloseWrite();
  EXPECT_EQ(client.ReadUntilClosed(), "{\"applied\":2,\"refused\":0}\n");
  EXPECT_EQ(RunCount(), "2");
}

// What a client wrote before the stop is applied, whether or not it has said it is done.
TEST_F(SocketServerTest, TheStopAppliesWhatClientsSentAlready) {
  auto server = Listen();
  std::string many;
  for (int i = 0; i < 50000; i++) many += kRun + "\n";
  UnixClient done(path_);
  UnixClient still_open(path_);
  done.Send(many);
  done.CloseWrite();
  still_open.Send(many);
  server->Stop(SocketServer::Clock::now() + 5s);
  EXPECT_EQ(done.ReadUntilClosed(), "{\"applied\":50000,\"refused\":0}\n");
  EXPECT_EQ(still_open.ReadUntilClosed(), "");
  EXPECT_EQ(RunCount(), "100000");
}

// Neither a client that trickles a line that never ends nor one that never reads its replies keeps
// its connection, or holds the stop up.
TEST_F(SocketServerTest, NoClientWedgesAConnectionOrTheStop) {
  auto server = Listen({.idle_timeout = 400ms, .max_connections = 64, .max_unsent_bytes = 64 * 1024});
  UnixClient trickler(path_);
  bool closed = false;
  for (int i = 0; i < 60 && !closed; i++) {
    trickler.Send("x");
    closed = trickler.WaitClosed(50ms);
  }
  EXPECT_TRUE(closed) << "a byte now and then is no whole line";

  // Bad lines whose errors are never read: closed once the replies pile up, long before the idle
  // timeout of a feeder that keeps sending.
  UnixClient deaf(path_);
  EXPECT_TRUE(deaf.FloodUntilClosed(std::string(4096, '\n'), 3s));

  server.reset();
  auto patient = Listen({.idle_timeout = 60s, .max_connections = 64, .max_unsent_bytes = 64 * 1024 * 1024});
  UnixClient not_reading(path_);
  std::string errors;
  for (int i = 0; i < 20000; i++) errors += "{}\n";
  not_reading.Send(errors);
  // The replies (about 440 KB) outgrow what the socket holds: some wait to be sent when the stop comes.
  ASSERT_TRUE(not_reading.HasReplies(5s));
  auto start = SocketServer::Clock::now();
  patient->Stop(SocketServer::Clock::now() + 200ms);
  EXPECT_LT(SocketServer::Clock::now() - start, 3s);
}

TEST_F(SocketServerTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
  auto server = Listen({.idle_timeout = 60s, .max_connections = 2});
  UnixClient feeder(path_);
  UnixClient idle(path_);
  // The feeder's line makes it the more recent of the two, though it connected first.
  feeder.Send(kRun + "\n");
  for (int i = 0; i < 500 && RunCount() != "1"; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(SendOverSocket(path_, kRun + "\n"), "{\"applied\":1,\"refused\":0}\n");
  EXPECT_TRUE(idle.WaitClosed(3s));
  feeder.Send(kRun + "\n");
  feeder.CloseWrite();
  EXPECT_EQ(feeder.ReadUntilClosed(), "{\"applied\":2,\"refused\":0}\n");
  EXPECT_EQ(RunCount(), "3");
}

// A socket of `type` bound at `path`, listening when it takes connections.
util::UniqueFd BoundSocket(const std::filesystem::path& path, int type) {
  util::UniqueFd bound(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A queue of 0 is full with one connection waiting.
  if (type != SOCK_DGRAM) {
    EXPECT_EQ(::listen(bound.get(), 0), 0);
  }
  return bound;
}

TEST_F(SocketServerTest, ReplacesOnlyASocketThatNobodyServes) {
  auto first = Listen();
  auto taken = SocketServer::Listen(path_.string(), feed_, {});
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error.Text(), HasSubstr("another process serves it"));
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path_)) << "removed at the stop";

  // Sockets of other services, of every type, and a listener whose queue is full: never waited on,
  // never removed.
  for (int type : {SOCK_DGRAM, SOCK_SEQPACKET, SOCK_STREAM}) {
    SCOPED_TRACE(type);
    util::UniqueFd other = BoundSocket(path_, type);
    std::optional<UnixClient> waiting;
    if (type == SOCK_STREAM) waiting.emplace(path_);
    auto refused = SocketServer::Listen(path_.string(), feed_, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error.Text(), HasSubstr("another process serves it"));
    EXPECT_TRUE(std::filesystem::is_socket(path_));
    std::filesystem::remove(path_);
  }

  // A socket file left by a run that ended without removing it.
  BoundSocket(path_, SOCK_STREAM).reset();
  auto replaced = Listen();
  EXPECT_EQ(SendOverSocket(path_, kRun + "\n"), "{\"applied\":1,\"refused\":0}\n");
  replaced.reset();

  std::filesystem::create_directory(path_);
  auto folder = SocketServer::Listen(path_.string(), feed_, {});
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error.Text(), HasSubstr("exists and is not a socket"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

}  // namespace
}  // namespace live
