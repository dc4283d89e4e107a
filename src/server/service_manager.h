#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "systemd/notifier.h"

namespace systemd {
class Watchdog;
}

namespace server {

// What the service tells the service manager that started it (when it asked to be told): that it
// is ready, that it is stopping, and, while its event loops turn, that it is not hung.
class ServiceManager {
 public:
  using LoopsTurn = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

  ServiceManager();
  ~ServiceManager();

  // The listener is open: readiness, and watchdog pings from now on if they are expected.
  void Ready(LoopsTurn loops_turn);
  // The graceful stop begins.
  void Stopping();

 private:
  void Send(const char* message) const;

  systemd::Notifier notifier_;
  std::unique_ptr<systemd::Watchdog> watchdog_;
};

}  // namespace server
