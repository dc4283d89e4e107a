#pragma once

// A token bucket shared by all clients: it starts full, gains one token per interval up to its
// size, and each request takes one token or is refused.

#include <cstdint>
#include <memory>
#include <thread>

#include "ratelimit/token_queue.h"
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
  // The refill thread: one token per tick, dropped when the bucket is full. A tick that comes
  // while the thread is late is lost, so the bucket gains at most one token per interval.
  void startRefreshTokens(std::stop_token stop);

  TokenQueue tokens_;
  util::Duration limit_;
  // Runs while the limiter exists, which in the service is the life of the process.
  std::jthread refill_thread_;
};

}  // namespace ratelimit
