#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace logging {

// Lets a few lines of one kind through per one-second window and counts the others.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LineBudget(int64_t lines_per_second) : lines_per_second_(lines_per_second) {}

  struct Decision {
    bool allowed = false;
    int64_t left_out_before = 0;  // when allowed: lines refused since the last one allowed
  };
  Decision Take(Clock::time_point now);

 private:
  const int64_t lines_per_second_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  int64_t taken_in_window_ = 0;
  int64_t left_out_ = 0;
};

}  // namespace logging
