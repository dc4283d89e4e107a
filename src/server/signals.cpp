#include "server/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "logging/logger.h"

namespace server {
namespace {

// The queue with room for one signal: a pipe that the signal handler writes the number into.
int signal_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  int saved_errno = errno;
  unsigned char number = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &number, 1);  // a full pipe drops the signal
  errno = saved_errno;
}

}  // namespace

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return sigabbrev_np(signal_number);
  }
}

void HandleSignals(const std::function<void()>& action) {
  std::once_flag once;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  ::fcntl(signal_pipe[0], F_SETFL, 0);  // the watcher blocks on the read end
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &handler, nullptr);
  ::sigaction(SIGTERM, &handler, nullptr);

  unsigned char number = 0;
  while (::read(signal_pipe[0], &number, 1) < 0 && errno == EINTR) {
  }
  logging::Infof("service received signal: %v", SignalName(number));
  std::call_once(once, action);
}

}  // namespace server
