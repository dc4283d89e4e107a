#include "ratelimit/ratelimit.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ratelimit {
namespace {

using Clock = std::chrono::steady_clock;

// The first tick after `now` on the grid that starts at `tick`.
Clock::time_point NextTickAfter(Clock::time_point tick, Clock::duration period, Clock::time_point now) {
  tick += period;
  if (tick <= now) tick += ((now - tick) / period + 1) * period;
  return tick;
}

}  // namespace

const util::Error& ErrRateLimited() {
  static const util::Error error("rate limited");
  return error;
}

util::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, int64_t size) {
  if (size <= 0) return util::Error("limit must be greater than zero");
  if (interval.ns <= 0) return util::Error("invalid limit");
  return std::make_shared<RateLimiter>(RateLimiter::Checked{}, interval, size);
}

RateLimiter::RateLimiter(Checked, util::Duration interval, int64_t size) : tokens_(size), limit_(interval) {
  while (tokens_.TryPut()) {
  }
  refill_thread_ = std::jthread([this](std::stop_token stop) { startRefreshTokens(stop); });
}

util::Error RateLimiter::Get() {
  if (tokens_.TryTake()) return {};
  return ErrRateLimited();
}

void RateLimiter::startRefreshTokens(std::stop_token stop) {
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(limit_.ns));
  std::mutex mutex;
  std::condition_variable_any ticker;
  std::unique_lock lock(mutex);
  auto tick = Clock::now() + period;
  while (true) {
    // Only a stop request wakes the wait before the tick.
    ticker.wait_until(lock, stop, tick, [] { return false; });
    if (stop.stop_requested()) return;
    tokens_.TryPut();
    tick = NextTickAfter(tick, period, Clock::now());
  }
}

}  // namespace ratelimit
