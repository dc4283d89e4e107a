#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace logging {

// Lets a number of lines of one kind through per window (which begins at the first line after the
// last window ended) and counts the others.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  LineBudget(int64_t lines_per_window, Clock::duration window) : lines_per_window_(lines_per_window), window_(window) {}

  struct Decision {
    bool allowed = false;
    int64_t left_out_before = 0;  // when allowed: lines refused since the last one allowed
  };
  Decision Take(Clock::time_point now);

 private:
  const int64_t lines_per_window_;
  const Clock::duration window_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  int64_t taken_in_window_ = 0;
  int64_t left_out_ = 0;
};

}  // namespace logging
