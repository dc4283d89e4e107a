#include "logging/line_budget.h"

#include <gtest/gtest.h>

namespace logging {
namespace {

using std::chrono::milliseconds;

TEST(LineBudget, LetsAFewLinesThroughEachSecondAndCountsTheRest) {
  LineBudget budget(3);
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

}  // namespace
}  // namespace logging
