#pragma once

#include <atomic>
#include <cstdint>

namespace ratelimit {

// A bounded queue of tokens that carry no data, so it only needs to count them. Safe for
// concurrent use; neither operation ever waits.
class TokenQueue {
 public:
  explicit TokenQueue(int64_t capacity) : capacity_(capacity) {}

  // Adds a token unless the queue is full; returns whether it was added.
  bool TryPut();
  // Takes a token unless the queue is empty; returns whether one was taken.
  bool TryTake();
  int64_t Size() const { return count_.load(std::memory_order_relaxed); }

 private:
  const int64_t capacity_;
  std::atomic<int64_t> count_{0};
};

}  // namespace ratelimit
