/*
 * Implements the token bucket without a timer: under the mutex, each Get first credits the ticks
 * that have come due, then tries to take one token.
 */
#include "ratelimit/ratelimit.h"

#include <algorithm>

namespace ratelimit {

namespace {

// An interval of centuries puts the first tick beyond the clock's range: it never comes.
RateLimiter::Clock::time_point FirstTick(RateLimiter::Clock::time_point now, RateLimiter::Clock::duration interval) {
  if (interval > RateLimiter::Clock::time_point::max() - now) return RateLimiter::Clock::time_point::max();
  return now + interval;
}

}  // namespace

util::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, int64_t size) {
  if (size <= 0) return util::Error("limit must be greater than zero");
  if (interval.ns <= 0) return util::Error("invalid limit");
  return std::make_shared<RateLimiter>(RateLimiter::Checked{}, interval, size);
}

RateLimiter::RateLimiter(Checked, util::Duration interval, int64_t size)
    : size_(size),
      limit_(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(interval.ns))),
      tokens_(size),
      next_tick_(FirstTick(Clock::now(), limit_)) {}

bool RateLimiter::Get() {
  util::MutexLock lock(mutex_);
  refreshTokens(Clock::now());
  if (tokens_ == 0) return false;
  tokens_--;
  return true;
}

void RateLimiter::refreshTokens(Clock::time_point now) {
  if (now < next_tick_) return;
  // The tick at next_tick_ has itself come, hence the + 1: with a 10 s interval, a call 25 s after
  // next_tick_ finds 3 ticks due.
  int64_t ticks = (now - next_tick_) / limit_ + 1;
  // Compared with the free room before adding, so a huge tick count cannot overflow the sum.
  tokens_ = ticks >= size_ - tokens_ ? size_ : tokens_ + ticks;
  // Moves by whole intervals to stay on the grid: in the same example the next tick is 5 s ahead.
  next_tick_ += ticks * limit_;
}

}  // namespace ratelimit
