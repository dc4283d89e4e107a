// Listening sockets passed by the service manager.

#include "systemd/listen_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace systemd {
namespace {

// Puts a socket on descriptor 3, where passed sockets start, and gives back what was there.
class PassedSocket {
 public:
  PassedSocket() : saved_(::dup(3)) {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ::dup2(socket, 3);
    ::close(socket);
  }
  ~PassedSocket() {
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    } else {
      ::close(3);
    }
  }

 private:
  int saved_;
};

TEST(ListenSocketsTest, TakesThePassedSocketsOnlyWhenMeantForThisProcess) {
  PassedSocket passed;
  struct Case {
    std::string pid;
    std::string fds;
    std::vector<int> expected;
  };
  const std::string self = std::to_string(::getpid());
  for (const Case& c : {Case{self, "1", {3}}, Case{"1", "1", {}}, Case{self, "0", {}}, Case{self, "x", {}}}) {
    SCOPED_TRACE("LISTEN_PID=" + c.pid + " LISTEN_FDS=" + c.fds);
    ::fcntl(3, F_SETFD, 0);
    ::setenv("LISTEN_PID", c.pid.c_str(), 1);
    ::setenv("LISTEN_FDS", c.fds.c_str(), 1);
    ::setenv("LISTEN_FDNAMES", "zelq-exporter.socket", 1);
    // Looking changes nothing.
    EXPECT_EQ(PassedListenSockets(), c.expected);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), c.fds);
    EXPECT_EQ(::fcntl(3, F_GETFD), 0);
    EXPECT_EQ(TakeListenSockets(), c.expected);
    // Taken from the environment either way, so that no child process takes them too.
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
    EXPECT_EQ(::fcntl(3, F_GETFD), c.expected.empty() ? 0 : FD_CLOEXEC);
  }
}

}  // namespace
}  // namespace systemd
