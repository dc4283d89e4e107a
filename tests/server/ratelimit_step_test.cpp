#include "server/ratelimit_step.h"

#include <gtest/gtest.h>

#include <memory>

#include "selfstats/counters.h"
#include "support/fake_http.h"
#include "support/log_capture.h"

namespace server {
namespace {

using testing_support::LogCapture;
using testing_support::RecordingWriter;
using testing_support::RequestFor;

struct StepOutcome {
  bool passed = false;  // the request reached the metrics handler
  RecordingWriter writer;
};

// The handler keeps a reference to the flag, so the caller's variable must outlive the step.
http::Handler Limited(std::shared_ptr<ratelimit::RateLimiter> limiter, util::Duration interval, int64_t size,
                      bool& passed) {
  return Ratelimit([&passed](http::ResponseWriter&, const http::Request&) { passed = true; }, std::move(limiter),
                   interval, size);
}

StepOutcome RunStep(const http::Handler& limited, bool& passed) {
  StepOutcome outcome;
  // Cleared before each request; otherwise a refusal after a pass would still read as passed.
  passed = false;
  limited(outcome.writer, RequestFor("GET", "/metrics"));
  outcome.passed = passed;
  return outcome;
}

TEST(RatelimitStepTest, PassesWhileTokensLastThenAnswers429) {
  // Two tokens in a minute: a third request right after the first two finds none left.
  auto limiter = ratelimit::NewRateLimiter(util::Duration{util::kMinute}, 2);
  ASSERT_TRUE(limiter.ok());
  bool reached = false;
  // These differ from the limiter's own values on purpose: with a size of 100 in force, the third
  // request would pass.
  http::Handler step = Limited(limiter.value, util::Duration{util::kSecond}, 100, reached);
  // The count is shared by the whole process, so only its growth is compared.
  const uint64_t refused_before = selfstats::Total(selfstats::Event::kRateLimited);
  for (int i = 0; i < 2; i++) {
    StepOutcome passed = RunStep(step, reached);
    EXPECT_TRUE(passed.passed) << i;
    // A status of 0 means that nothing was written.
    EXPECT_EQ(passed.writer.status, 0) << "a passing step answers nothing";
  }
  StepOutcome refused = RunStep(step, reached);
  EXPECT_FALSE(refused.passed);
  EXPECT_EQ(refused.writer.status, 429);
  EXPECT_EQ(refused.writer.headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(refused.writer.body, "rate limited");
  EXPECT_EQ(selfstats::Total(selfstats::Event::kRateLimited), refused_before + 1);
}

// A null limiter turns the limit off, and the interval and size of 0 then refuse nothing.
TEST(RatelimitStepTest, WithoutALimiterEveryRequestPasses) {
  bool reached = false;
  http::Handler step = Limited(nullptr, util::Duration{0}, 0, reached);
  for (int i = 0; i < 3; i++) {
    StepOutcome passed = RunStep(step, reached);
    EXPECT_TRUE(passed.passed);
    EXPECT_EQ(passed.writer.status, 0);
  }
}

TEST(RatelimitStepTest, LogsTheOptionValuesNotTheLimiters) {
  LogCapture log;
  auto limiter = ratelimit::NewRateLimiter(util::Duration{util::kMinute}, 3);
  ASSERT_TRUE(limiter.ok());
  bool reached = false;
  // Both entries come from building the step, so no request is sent and the handler is dropped.
  // The options say 90 seconds and 100 and the limiter a minute and 3, so the expected "1m30s" and
  // 100 can only be the options.
  Limited(limiter.value, util::Duration{90 * util::kSecond}, 100, reached);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0].level, logging::Level::kInfo);
  EXPECT_EQ(log.entries()[0].message, "ratelimit middleware init");
  EXPECT_EQ(log.entries()[1].level, logging::Level::kDebug);
  EXPECT_EQ(log.entries()[1].message, "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 100\n");
}

}  // namespace
}  // namespace server
