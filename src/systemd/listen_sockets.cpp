/*
 * Finds the inherited descriptors by probing upwards from the first; taking them builds on that
 * list and then clears the variables, so a second call finds none.
 */
#include "systemd/listen_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "systemd/environment.h"

namespace systemd {

constexpr int kFirstPassedFd = 3;

std::vector<int> PassedListenSockets() {
  long long count = EnvironmentNumber("LISTEN_FDS").value_or(0);
  std::vector<int> fds;
  // An unset or malformed LISTEN_PID is nullopt, which never equals the process id.
  if (EnvironmentNumber("LISTEN_PID") != ::getpid() || count <= 0) return fds;
  for (long long i = 0; i < count; i++) {
    // A count of 2 gives descriptors 3 and 4.
    int fd = kFirstPassedFd + static_cast<int>(i);
    // A descriptor that is not open was not passed: the count is wrong.
    if (::fcntl(fd, F_GETFD) < 0) break;
    fds.push_back(fd);
  }
  return fds;
}

std::vector<int> TakeListenSockets() {
  std::vector<int> fds = PassedListenSockets();
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return fds;
}

}  // namespace systemd
