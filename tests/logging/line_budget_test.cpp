#include "logging/line_budget.h"

#include <gtest/gtest.h>

namespace logging {
namespace {

using std::chrono::milliseconds;

TEST(LineBudget, LetsAFewLinesThroughEachWindowAndCountsTheRest) {
  LineBudget budget(3, std::chrono::seconds(1));
  const LineBudget::Clock::time_point start{std::chrono::hours(1)};
  struct Step {
    milliseconds at;
    bool allowed;
    int64_t left_out_before;
  };
  const std::vector<Step> steps = {
      {milliseconds(0), true, 0},    {milliseconds(10), true, 0},   {milliseconds(20), true, 0},
      {milliseconds(30), false, 0},  {milliseconds(999), false, 0},  // still the first second
      {milliseconds(1000), true, 2}, {milliseconds(1001), true, 0},  // a new window, and the count told once
      {milliseconds(5000), true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    LineBudget::Decision decision = budget.Take(start + step.at);
    EXPECT_EQ(decision.allowed, step.allowed);
    EXPECT_EQ(decision.left_out_before, step.left_out_before);
  }
}

// The window begins with the first line after the previous one ended, so a burst that comes late in
// a window of the clock still gets the whole budget.
TEST(LineBudget, AWindowBeginsAtItsFirstLine) {
  LineBudget budget(2, std::chrono::seconds(10));
  const LineBudget::Clock::time_point start{std::chrono::hours(1)};
  EXPECT_TRUE(budget.Take(start).allowed);
  EXPECT_TRUE(budget.Take(start + std::chrono::seconds(9)).allowed);
  EXPECT_FALSE(budget.Take(start + std::chrono::milliseconds(9999)).allowed);
  const LineBudget::Clock::time_point late = start + std::chrono::milliseconds(19900);
  LineBudget::Decision first = budget.Take(late);
  EXPECT_TRUE(first.allowed);
  EXPECT_EQ(first.left_out_before, 1);
  EXPECT_TRUE(budget.Take(late + std::chrono::milliseconds(200)).allowed) << "still the window begun at 19.9 s";
  EXPECT_FALSE(budget.Take(late + std::chrono::milliseconds(300)).allowed);
}

}  // namespace
}  // namespace logging
