// The feed's Unix socket: lines applied as they come with errors written back, its limits, and what
// it does with the file at its path.

#include "live/socket_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "scrape_text.h"
#include "support/service.h"
#include "support/unix_socket.h"

namespace live {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing_support::SendOverSocket;
using testing_support::UnixClient;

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
  metrics::Prometheus collector_;
  Feed feed_{collector_, Limits{}};
};

TEST_F(SocketServerTest, AppliesEachLineAndWritesBackEachError) {
  auto server = Listen();
  // A line over the limit is reported once; the lines around it, and a last one without a line end, count.
  std::string stream = kRun + "\n{}\n" + std::string(Feed::kMaxLineBytes + 10, 'x') + "\n" + kRun + "\n\n";
  for (int i = 0; i < 1000; i++) stream += kRun + "\n";
  stream += kRun;
  EXPECT_EQ(SendOverSocket(path_, stream),
            "line 2: type: missing\n"
            "line 3: longer than 65536 bytes\n"
            "line 5: not valid JSON (at byte 1)\n");
  EXPECT_EQ(RunCount(), "1003");
}

TEST_F(SocketServerTest, ALineSentInPiecesIsAppliedWhole) {
  auto server = Listen();
  UnixClient client(path_);
  for (char byte : kRun + "\n" + kRun) {
    client.Send(std::string(1, byte));
  }
  client.CloseWrite();
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_EQ(RunCount(), "2");
}

TEST_F(SocketServerTest, IdleConnectionsCloseAndTheCapTurnsNewOnesAway) {
  auto server = Listen({.idle_timeout = std::chrono::milliseconds(300), .max_connections = 1});
  UnixClient first(path_);
  first.Send(kRun + "\n");
  // Once the first is counted, a second is turned away at once.
  EXPECT_EQ(SendOverSocket(path_, kRun + "\n"), "too many connections\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(first.ReadUntilClosed(), "");  // closed by the idle timeout
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(RunCount(), "1");
}

TEST_F(SocketServerTest, ReplacesOnlyASocketThatNobodyServes) {
  auto first = Listen();
  auto taken = SocketServer::Listen(path_.string(), feed_, {});
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error.Text(), HasSubstr("another process serves it"));

  // A socket file left by a run that ended without removing it.
  first.reset();
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);
  auto replaced = Listen();
  EXPECT_EQ(SendOverSocket(path_, kRun + "\n"), "");

  replaced.reset();
  EXPECT_FALSE(std::filesystem::exists(path_)) << "removed at the stop";
  std::filesystem::create_directory(path_);
  auto folder = SocketServer::Listen(path_.string(), feed_, {});
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error.Text(), HasSubstr("exists and is not a socket"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

}  // namespace
}  // namespace live
