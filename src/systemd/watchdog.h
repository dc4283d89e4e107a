#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "systemd/notifier.h"

namespace systemd {

// The longest time that the service manager waits for a watchdog ping before it deems the service
// hung ($WATCHDOG_USEC, for this process when $WATCHDOG_PID is unset or this process); nullopt
// when it expects none.
std::optional<std::chrono::microseconds> WatchdogInterval();

// Sends "WATCHDOG=1" at half the interval, each time `alive` has confirmed within that half that
// the service still works; a check that fails or does not return in time skips the ping.
class Watchdog {
 public:
  // Tells whether the service still works, by the deadline at the latest.
  using Check = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

  Watchdog(Notifier notifier, std::chrono::microseconds interval, Check alive);
  ~Watchdog();  // stops the pings
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void PingWhileAlive();

  const Notifier notifier_;
  const std::chrono::microseconds period_;
  const Check alive_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace systemd
