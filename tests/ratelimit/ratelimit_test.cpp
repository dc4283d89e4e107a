/*
 * Tests the token bucket from creation to refill: rejected arguments, a full start, one token per
 * tick and the cap at its size. Most tests run against the real clock, so intervals and waits are
 * picked to leave room between ticks.
 */
#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace ratelimit {
namespace {

using namespace std::chrono_literals;

util::Duration Ms(int64_t ms) { return util::Duration{ms * util::kMillisecond}; }

// Takes tokens until the limiter refuses; returns how many it gave.
int Drain(RateLimiter& limiter) {
  int taken = 0;
  while (limiter.Get()) taken++;
  return taken;
}

TEST(NewRateLimiterTest, RejectsValuesThatAreNotPositiveSizeFirst) {
  struct Case {
    util::Duration interval;
    int64_t size;
    const char* error;
  };
  const std::vector<Case> cases = {
      {Ms(0), 0, "limit must be greater than zero"},
      {Ms(1000), -1, "limit must be greater than zero"},
      {Ms(0), 1, "invalid limit"},
      {Ms(-1), 5, "invalid limit"},
  };
  for (const Case& c : cases) {
    auto limiter = NewRateLimiter(c.interval, c.size);
    ASSERT_FALSE(limiter.ok()) << c.interval.ns << " " << c.size;
    EXPECT_EQ(limiter.error.Text(), c.error);
    EXPECT_EQ(limiter.value, nullptr);
  }
}

TEST(RateLimiterTest, StartsFullThenRefuses) {
  // With a tick a minute away, no refill can hide the refusal after the third token.
  auto limiter = NewRateLimiter(util::Duration{util::kMinute}, 3);
  ASSERT_TRUE(limiter.ok());
  for (int i = 0; i < 3; i++) EXPECT_TRUE(limiter.value->Get()) << i;
  EXPECT_FALSE(limiter.value->Get());
}

TEST(RateLimiterTest, EachTickBringsBackOneToken) {
  auto limiter = NewRateLimiter(Ms(200), 2);
  ASSERT_TRUE(limiter.ok());
  // The bucket has to be empty first, or a leftover token would pass for one that a tick brought
  // back.
  ASSERT_EQ(Drain(*limiter.value), 2);
  for (int round = 0; round < 2; round++) {
    // Poll until the tick has come; the next one is a whole interval away.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!limiter.value->Get() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no token came back";
    // Polling takes steps of 2 ms against a 200 ms interval, so this second try comes well before
    // the next tick.
    EXPECT_FALSE(limiter.value->Get()) << "a second token within one interval";
  }
}

TEST(RateLimiterTest, TheLargestBucketStartsFullAtOnce) {
  auto limiter = NewRateLimiter(Ms(1), INT64_MAX);
  ASSERT_TRUE(limiter.ok());
  // A bucket this large cannot be filled token by token in reasonable time, so its full start must
  // not depend on the size.
  for (int i = 0; i < 1000; i++) ASSERT_TRUE(limiter.value->Get()) << i;
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(limiter.value->Get());
}

TEST(RateLimiterTest, NeverHoldsMoreThanItsSize) {
  auto limiter = NewRateLimiter(Ms(5), 3);
  ASSERT_TRUE(limiter.ok());
  // About 20 ticks pass during the wait, yet only 3 tokens may be there.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Drain(*limiter.value), 3);
}

}  // namespace
}  // namespace ratelimit
