#pragma once

// A token bucket shared by all clients: it starts full, gains one token per interval up to its
// size, and each request takes one token or is refused.

#include <chrono>
#include <cstdint>
#include <memory>

#include "util/error.h"
#include "util/gotext.h"
#include "util/thread_annotations.h"

namespace ratelimit {

class RateLimiter;

// Fails with "limit must be greater than zero" when size is not positive, then with
// "invalid limit" when interval is not positive.
util::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, int64_t size);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; false when the bucket is empty.
  bool Get();

  // Made only by NewRateLimiter, which checks the values first.
  class Checked {
    explicit Checked() = default;
    friend util::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration, int64_t);
  };
  RateLimiter(Checked, util::Duration interval, int64_t size);

 private:
  // Adds the tokens of the ticks that have come since the last call: one per tick on the grid
  // that starts at creation, up to the size. Computed when a token is wanted, so a full bucket
  // costs nothing, whatever the interval.
  void refreshTokens(Clock::time_point now) REQUIRES(mutex_);

  const int64_t size_;
  const Clock::duration limit_;
  util::Mutex mutex_;  // held only for the arithmetic of one take
  int64_t tokens_ GUARDED_BY(mutex_);
  Clock::time_point next_tick_ GUARDED_BY(mutex_);
};

}  // namespace ratelimit
