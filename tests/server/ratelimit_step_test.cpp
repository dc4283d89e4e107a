#include "server/ratelimit_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "selfstats/counters.h"
#include "support/fake_http.h"
#include "support/log_capture.h"

namespace server {
namespace {

using testing_support::LogCapture;
using testing_support::RecordingWriter;
using testing_support::RequestFor;

struct StepOutcome {
  util::Error error;
  RecordingWriter writer;
};

StepOutcome RunStep(const HandlerFunc& step) {
  StepOutcome outcome;
  const http::Request http_request = RequestFor("GET", "/metrics");
  std::vector<HandlerFunc> handlers = {step};
  Request request{http_request, outcome.writer, {}, handlers};
  step(request);
  outcome.error = request.error;
  return outcome;
}

TEST(RatelimitStepTest, PassesWhileTokensLastThenAnswers429) {
  auto limiter = ratelimit::NewRateLimiter(util::Duration{util::kMinute}, 2);
  ASSERT_TRUE(limiter.ok());
  HandlerFunc step = Ratelimit(limiter.value, util::Duration{util::kSecond}, 100);
  const uint64_t refused_before = selfstats::Total(selfstats::Event::kRateLimited);
  for (int i = 0; i < 2; i++) {
    StepOutcome passed = RunStep(step);
    EXPECT_FALSE(passed.error) << i;
    EXPECT_EQ(passed.writer.status, 0) << "a passing step answers nothing";
  }
  StepOutcome refused = RunStep(step);
  EXPECT_TRUE(refused.error.SameAs(ratelimit::ErrRateLimited()));
  EXPECT_EQ(refused.writer.status, 429);
  EXPECT_EQ(refused.writer.headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(refused.writer.body, "rate limited");
  EXPECT_EQ(selfstats::Total(selfstats::Event::kRateLimited), refused_before + 1);
}

TEST(RatelimitStepTest, WithoutALimiterEveryRequestPasses) {
  HandlerFunc step = Ratelimit(nullptr, util::Duration{0}, 0);
  for (int i = 0; i < 3; i++) {
    StepOutcome passed = RunStep(step);
    EXPECT_FALSE(passed.error);
    EXPECT_EQ(passed.writer.status, 0);
  }
}

TEST(RatelimitStepTest, LogsTheOptionValuesNotTheLimiters) {
  LogCapture log;
  auto limiter = ratelimit::NewRateLimiter(util::Duration{util::kMinute}, 3);
  ASSERT_TRUE(limiter.ok());
  Ratelimit(limiter.value, util::Duration{90 * util::kSecond}, 100);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0].level, logging::Level::kInfo);
  EXPECT_EQ(log.entries()[0].message, "ratelimit middleware init");
  EXPECT_EQ(log.entries()[1].level, logging::Level::kDebug);
  EXPECT_EQ(log.entries()[1].message, "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 100\n");
}

}  // namespace
}  // namespace server
