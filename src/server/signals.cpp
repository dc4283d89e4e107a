/*
 * Carries signals from the handler to an ordinary thread through one process-wide pipe: the
 * handler writes a byte per signal, and a blocking read takes the bytes out in order.
 * HandleSignals loops on that read and runs the matching action on its own thread, where locking
 * and logging are allowed. The handlers are installed only after the pipe exists, because they
 * write to it.
 */
#include "server/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "logging/logger.h"

namespace server {
namespace {

constexpr int kReloadSignals[] = {SIGHUP, SIGUSR1, SIGUSR2};

// The queue itself: a pipe that the signal handler writes the number into. Its write end does not
// block, so a full pipe drops the signal.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, so it makes only an async-signal-safe call; errno is restored because
// the interrupted code may be about to read it.
void OnSignal(int signal_number) {
  int saved_errno = errno;
  auto number = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &number, 1);
  errno = saved_errno;
}

}  // namespace

SignalQueue::SignalQueue() {
  // A further SignalQueue shares the pipe that the first one made.
  if (signal_pipe[0] < 0) {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  }
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigemptyset(&handler.sa_mask);
  // Lets restartable system calls on other threads resume instead of failing with EINTR.
  handler.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) ::sigaction(signal_number, &handler, nullptr);
}

int SignalQueue::Wait() const {
  unsigned char number = 0;
  while (::read(signal_pipe[0], &number, 1) < 0 && errno == EINTR) {
  }
  return number;
}

void IgnoreReloadSignals() {
  for (int signal_number : kReloadSignals) std::signal(signal_number, SIG_IGN);
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    default: return sigabbrev_np(signal_number);
  }
}

void HandleSignals(const SignalQueue& signals, const SignalActions& actions) {
  while (true) {
    int signal_number = signals.Wait();
    if (signal_number == SIGHUP) {
      // First, so that the line below goes into the reopened file.
      actions.reopen();
      logging::Infof("service received signal: %v; reopened the log file and checking the TLS files",
                     SignalName(signal_number));
    } else if (signal_number == SIGUSR1 || signal_number == SIGUSR2) {
      logging::Infof("service received signal: %v; ignored", SignalName(signal_number));
    } else {
      logging::Infof("service received signal: %v", SignalName(signal_number));
      actions.stop();
      return;
    }
  }
}

}  // namespace server
