/*
 * Counts tokens with compare-and-swap loops, so concurrent calls cannot push the count past the
 * capacity or below 0.
 */
#include "ratelimit/token_queue.h"

namespace ratelimit {

bool TokenQueue::TryPut() {
  int64_t count = count_.load(std::memory_order_relaxed);
  // A failed exchange reloads count, so the limit is tested again before each retry.
  do {
    if (count >= capacity_) return false;
  } while (!count_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  return true;
}

bool TokenQueue::TryTake() {
  int64_t count = count_.load(std::memory_order_relaxed);
  do {
    if (count <= 0) return false;
  } while (!count_.compare_exchange_weak(count, count - 1, std::memory_order_relaxed));
  return true;
}

}  // namespace ratelimit
