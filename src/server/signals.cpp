#include "server/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "logging/logger.h"

namespace server {
namespace {

// The queue itself: a pipe that the signal handler writes the number into. Its write end does not
// block, so a full pipe drops the signal.
int signal_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  int saved_errno = errno;
  auto number = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &number, 1);
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals() {
  if (signal_pipe[0] < 0) {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  }
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &handler, nullptr);
  ::sigaction(SIGTERM, &handler, nullptr);
}

int StopSignals::Wait() const {
  unsigned char number = 0;
  while (::read(signal_pipe[0], &number, 1) < 0 && errno == EINTR) {
  }
  return number;
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return sigabbrev_np(signal_number);
  }
}

void HandleSignals(const StopSignals& signals, const std::function<void()>& action) {
  std::once_flag once;
  int signal_number = signals.Wait();
  logging::Infof("service received signal: %v", SignalName(signal_number));
  std::call_once(once, action);
}

}  // namespace server
