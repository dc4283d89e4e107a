#pragma once

// A token bucket shared by all clients: it starts full, gains one token per interval up to its
// size, and each request takes one token or is refused.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/error.h"
#include "util/gotext.h"

namespace ratelimit {

// The one error value of every refused Get: "rate limited".
const util::Error& ErrRateLimited();

class RateLimiter;

// Fails with "limit must be greater than zero" when size is not positive, then with
// "invalid limit" when interval is not positive.
util::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, int64_t size);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; ErrRateLimited() when the bucket is empty.
  util::Error Get();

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
  void refreshTokens(Clock::time_point now);

  const int64_t size_;
  const Clock::duration limit_;
  std::mutex mutex_;  // held only for the arithmetic of one take
  int64_t tokens_;
  Clock::time_point next_tick_;
};

}  // namespace ratelimit
