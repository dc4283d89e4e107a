#pragma once

// The server's record of its listener and open connections. It closes a connection whose deadline
// has passed, makes room at the connection cap by shedding the connections that give the least,
// and carries the graceful shutdown: the listener closes at once, idle connections close at once,
// busy ones as soon as they turn idle, and the shutdown succeeds when none is left.
//
// A connection is closed from here by shutting its socket down, which ends whatever its owner is
// waiting for; the owner then closes the socket. Entries leave the record before their socket is
// closed, so a descriptor is never shut down after it has been reused.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "util/error.h"
#include "util/thread_annotations.h"

namespace httpserver {

class ConnectionTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // One open connection. Its owner is the only one that changes `state` and `deadline`, through
  // Enter.
  struct Entry {
    enum class State {
      kNew,      // no byte of a request yet
      kReading,  // a request is arriving
      kWaitingForAdmission,  // its slow admission check waits its turn
      kBusy,     // the handler runs
      kWriting,  // the response is on its way
      kIdle,     // between requests, or lingering before the close
    };
    explicit Entry(int socket_fd) : fd(socket_fd) {}
    const int fd;
    const Clock::time_point opened = Clock::now();
    State state = State::kNew;
    Clock::time_point since = opened;  // when it entered `state`
    Clock::time_point deadline = Clock::time_point::max();
    bool woken = false;  // its socket has been shut down
  };

  explicit ConnectionTracker(int64_t max_connections) : max_connections_(max_connections) {}

  // Connection side. Add makes room at the cap first; it refuses (false) once the shutdown has
  // begun, and the connection is to close instead.
  bool Add(Entry& entry) EXCLUDES(mutex_);
  void Remove(Entry& entry) EXCLUDES(mutex_);
  // Moves the connection to `state` until `deadline`. Refuses (false) to let it turn idle once the
  // shutdown has begun: it is to close instead.
  bool Enter(Entry& entry, Entry::State state, Clock::time_point deadline = Clock::time_point::max()) EXCLUDES(mutex_);
  bool ShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }

  // Server side. `stop_listening` closes the listener on its own loop, which ends the accepting;
  // SetListener refuses (false) once the shutdown has begun. ClearListener tells that accepting
  // has ended.
  bool SetListener(std::function<void()> stop_listening) EXCLUDES(mutex_);
  void ClearListener() EXCLUDES(mutex_);
  // Closes the connections whose deadline has passed.
  void Sweep(Clock::time_point now) EXCLUDES(mutex_);
  // Closes up to `count` of the connections that give the least; returns how many.
  int64_t Shed(int64_t count) EXCLUDES(mutex_);
  // Success when no connection is left; "context deadline exceeded" when some are still busy at
  // the deadline, which are then left alone.
  util::Error Shutdown(Clock::time_point deadline) EXCLUDES(mutex_);
  // Shuts the listener and every connection down at once, busy or not, and waits until every
  // connection has left.
  void CloseAll() EXCLUDES(mutex_);
  // True, once per peak, when the open connections have fallen to a quarter of a peak of many: what
  // a flood of connections made the process hold can go back to the system.
  bool FellFarBelowPeak() EXCLUDES(mutex_);

 private:
  void StopListening() REQUIRES(mutex_);
  void BeginShutdown() REQUIRES(mutex_);
  void Wake(Entry& entry) REQUIRES(mutex_);
  int64_t ShedLocked(int64_t count) REQUIRES(mutex_);
  // Shuts down the sockets of connections that may be closed now; returns when the next new
  // connection becomes old enough to be closed.
  Clock::time_point WakeClosable(Clock::time_point now) REQUIRES(mutex_);

  util::Mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> shutting_down_ = false;
  const int64_t max_connections_;
  std::function<void()> stop_listening_ GUARDED_BY(mutex_);  // empty once called
  bool listening_ GUARDED_BY(mutex_) = false;                // until the accepting has ended
  int64_t live_ GUARDED_BY(mutex_) = 0;                      // entries not yet woken
  int64_t peak_ GUARDED_BY(mutex_) = 0;  // of live_, since FellFarBelowPeak last said so
  // The entries' `woken` is written under the mutex too; their owners write `state`, `since` and
  // `deadline` through Enter, under it, and read them without it.
  std::unordered_set<Entry*> entries_ GUARDED_BY(mutex_);
};

}  // namespace httpserver
