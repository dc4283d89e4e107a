#pragma once

// The queue of admission checks that take long (password hashes), run one at a time on a thread of
// their own at a low scheduling priority, so that they can take at most one core from the service
// and never delay the I/O threads. The queue is bounded: when it is full, the check of the highest
// rank waits no longer than a newcomer of a lower rank, and a newcomer that ranks no better than
// every waiting check is turned away at once. Within a rank, checks run in arrival order. A check
// whose client has gone by its turn is skipped.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "util/thread_annotations.h"

namespace httpserver {

class SlowCheckQueue {
 public:
  enum class Outcome {
    kRan,        // `run` has run
    kSkipped,    // the client had gone by its turn, or the queue is shutting down
    kTurnedAway  // displaced from a full queue by a check of a lower rank
  };
  struct Check {
    int rank = 0;
    // Asked on the check thread just before the check would run; true skips it.
    std::function<bool()> client_gone;
    std::function<void()> run;
    // Called once with the outcome, outside the queue's lock, on the check thread or on the thread
    // whose Submit turned the check away.
    std::function<void(Outcome)> finished;
  };
  struct Ticket {
    int rank = 0;
    uint64_t sequence = 0;
    auto operator<=>(const Ticket&) const = default;
  };

  explicit SlowCheckQueue(size_t capacity);
  // Skips the checks still waiting and waits for the running one.
  ~SlowCheckQueue();
  SlowCheckQueue(const SlowCheckQueue&) = delete;
  SlowCheckQueue& operator=(const SlowCheckQueue&) = delete;

  // Queues the check; nullopt when it is turned away at once (then nothing of it is called).
  std::optional<Ticket> Submit(Check check) EXCLUDES(mutex_);
  // Takes a check that has not started out of the queue without calling its `finished`; false
  // when it has started or ended already.
  bool Withdraw(Ticket ticket) EXCLUDES(mutex_);
  // A fair wait, in whole seconds, for a client that was turned away: how long the checks waiting
  // now would take.
  int64_t RetryAfterSeconds() const EXCLUDES(mutex_);

 private:
  void RunChecks() EXCLUDES(mutex_);

  const size_t capacity_;
  mutable util::Mutex mutex_;
  std::condition_variable work_;
  std::map<Ticket, Check> waiting_ GUARDED_BY(mutex_);  // the first runs next
  uint64_t next_sequence_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::chrono::nanoseconds average_run_ GUARDED_BY(mutex_){0};
  std::thread thread_;  // started last, after everything it uses
};

}  // namespace httpserver
