/*
 * Counts lines against a time window under a mutex, so that threads can share one budget.
 */
#include "logging/line_budget.h"

namespace logging {

LineBudget::Decision LineBudget::Take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (now - window_start_ >= window_) {
    window_start_ = now;
    taken_in_window_ = 0;
  }
  if (taken_in_window_ >= lines_per_window_) {
    left_out_++;
    // left_out_ stays, across windows too, until a line is allowed.
    return {};
  }
  taken_in_window_++;
  Decision decision{true, left_out_};
  left_out_ = 0;
  return decision;
}

}  // namespace logging
