#include "systemd/listen_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "systemd/environment.h"

namespace systemd {

constexpr int kFirstPassedFd = 3;

std::vector<int> TakeListenSockets() {
  long long count = EnvironmentNumber("LISTEN_FDS").value_or(0);
  bool for_this_process = EnvironmentNumber("LISTEN_PID") == ::getpid();
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  std::vector<int> fds;
  if (!for_this_process || count <= 0) return fds;
  for (long long i = 0; i < count; i++) {
    int fd = kFirstPassedFd + static_cast<int>(i);
    // A descriptor that is not open was not passed: the count is wrong.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) break;
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace systemd
