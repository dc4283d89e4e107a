#pragma once

// The server's record of its listener and open connections, and the graceful shutdown built on
// it: the listener closes at once, idle connections close at once, busy ones as soon as they
// turn idle, and the shutdown succeeds when none is left.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "util/error.h"

namespace httpserver {

class ConnectionTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // One open connection. Its thread owns it and is the only one that changes `state`.
  struct Entry {
    enum class State { kNew, kActive, kIdle };
    explicit Entry(int socket_fd) : fd(socket_fd) {}
    const int fd;
    const Clock::time_point opened = Clock::now();
    State state = State::kNew;
    bool woken = false;  // the shutdown has shut its socket down
  };

  // Connection side. Add and MarkIdle refuse (false) once the shutdown has begun: the connection
  // is to close instead.
  bool Add(Entry& entry);
  void Remove(Entry& entry);
  // The first bytes of a request have arrived.
  void MarkActive(Entry& entry);
  bool MarkIdle(Entry& entry);
  bool ShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }

  // Server side. SetListener refuses (false) once the shutdown has begun.
  bool SetListener(int fd);
  void ClearListener();
  // Waits the given time; false when the shutdown began meanwhile.
  bool SleepUnlessShuttingDown(Clock::duration duration);
  // Success when no connection is left; "context deadline exceeded" when some are still busy at
  // the deadline, which are then left alone.
  util::Error Shutdown(Clock::time_point deadline);
  // Shuts the listener and every connection down at once, busy or not, without waiting.
  void CloseAll();

 private:
  void BeginShutdown();
  // Shuts down the sockets of connections that may be closed now; returns when the next new
  // connection becomes old enough to be closed.
  Clock::time_point WakeClosable(Clock::time_point now);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> shutting_down_ = false;
  int listener_fd_ = -1;
  std::unordered_set<Entry*> entries_;
};

}  // namespace httpserver
