/*
 * A thread runs the check, pings if it passed and sleeps until the next turn. The mutex guards the
 * stop flag and is released during the check and the send, so the destructor can set the flag
 * meanwhile; its join still waits for a running check to return.
 */
#include "systemd/watchdog.h"

#include <unistd.h>

#include <cstdlib>

#include "logging/logger.h"
#include "systemd/environment.h"

namespace systemd {

std::optional<std::chrono::microseconds> WatchdogInterval() {
  std::optional<long long> pid = EnvironmentNumber("WATCHDOG_PID");
  // A WATCHDOG_PID that is set but malformed differs from the process id too, so it also means no
  // watchdog.
  if (std::getenv("WATCHDOG_PID") != nullptr && pid != ::getpid()) return std::nullopt;
  std::optional<long long> interval = EnvironmentNumber("WATCHDOG_USEC");
  if (!interval || *interval <= 0) return std::nullopt;
  return std::chrono::microseconds(*interval);
}

Watchdog::Watchdog(Notifier notifier, std::chrono::microseconds interval, Check alive)
    : notifier_(std::move(notifier)), period_(interval / 2), alive_(std::move(alive)) {
  thread_ = std::thread([this] { PingWhileAlive(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void Watchdog::PingWhileAlive() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Timed from before the check: in a period of 5 s, a check that takes 2 s leaves 3 s to wait.
    auto next = std::chrono::steady_clock::now() + period_;
    lock.unlock();
    if (alive_(next)) {
      if (util::Error error = notifier_.Send("WATCHDOG=1")) logging::Warnf("watchdog ping failed: %v", error);
    }
    lock.lock();
    stop_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace systemd
