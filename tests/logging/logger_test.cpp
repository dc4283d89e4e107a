// The process-wide logger: threshold, message forms, caller and write failures.

#include "logging/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "selfstats/counters.h"
#include "support/log_capture.h"
#include "test_helpers.h"

namespace {

using logging::Level;
using logging_test::FdCapture;
using testing_support::LogCapture;

// A value that counts how often it is turned into text.
struct Counted {
  // A pointer, so that copies of the value made on the way to the logger still add to the test's
  // one counter, also from the const conversion.
  int* conversions;
  operator util::FormatArg() const {  // NOLINT: implicit, as the logging calls need it
    ++*conversions;
    return util::FormatArg("counted");
  }
};

// Tries the three shapes of a debug call: with a format, with one value, and with a text before
// the value. A conversion count of 0 shows that the arguments were never turned into text, which
// an empty log alone would not show.
TEST(LoggerTest, EntriesAboveTheThresholdAreNeitherFormattedNorWritten) {
  LogCapture log;
  logging::Default().SetLevel(Level::kInfo);
  int conversions = 0;
  Counted value{&conversions};
  logging::Debugf("%s", value);
  logging::Debug(value);
  logging::Debug("prefix ", value);
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(conversions, 0);

  // Info is the threshold itself and passes, and a warning is more severe and passes too.
  logging::Infof("%s", value);
  logging::Warn(value);
  // Stops the test on a wrong count, because the lines below index into the entries.
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0].message, "counted");
  EXPECT_EQ(log.entries()[1].level, Level::kWarning);
}

TEST(LoggerTest, MessageForms) {
  LogCapture log;
  logging::Default().SetLevel(Level::kDebug);
  struct Case {
    // Holds the call back until the loop runs it, so the table can pair a logging statement with
    // its expected level and text.
    std::function<void()> log;
    Level level;
    std::string message;
  };
  util::Error error("open /x: permission denied");
  // In the print style `1, 2` are both not texts and get a blank, `2, "three"` and `"three", 4`
  // each include a text and get none, and `4, true` gets one again: `1 2three4 true`.
  const std::vector<Case> cases = {
      {[] { logging::Infof("%s version: %s\n", "zelq_exporter", "1.0.0"); }, Level::kInfo,
       "zelq_exporter version: 1.0.0\n"},
      {[&] { logging::Errorf("SetUp error: %v", error); }, Level::kError, "SetUp error: open /x: permission denied"},
      {[] { logging::Debugf("port %d of %s", 9098, "0.0.0.0"); }, Level::kDebug, "port 9098 of 0.0.0.0"},
      // Print-style: a blank only between two neighbours that are both not texts.
      {[&] { logging::Error("Failed to unpack config: ", error); }, Level::kError,
       "Failed to unpack config: open /x: permission denied"},
      {[] { logging::Warn(1, 2, "three", 4, true); }, Level::kWarning, "1 2three4 true"},
      {[] { logging::Info("Exit exporter server completed"); }, Level::kInfo, "Exit exporter server completed"},
  };
  // Runs all the calls before comparing, so entry i belongs to case i as long as the counts agree.
  for (const Case& c : cases) c.log();
  ASSERT_EQ(log.entries().size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(log.entries()[i].level, cases[i].level) << i;
    EXPECT_EQ(log.entries()[i].message, cases[i].message) << i;
  }
}

TEST(LoggerTest, CallerIsTheLoggingStatementWhileReportingIsOn) {
  LogCapture log;
  logging::Default().SetReportCaller(true);
  // Each function logs once and returns the line of its logging statement.
  const std::vector<std::function<int()>> statements = {
      [] { return logging::Infof("printf %s", "style"), __LINE__; },
      [] { return logging::Errorf("no values"), __LINE__; },
      [] { return logging::Warn("print", 1), __LINE__; },
  };
  // The comma expression logs first and then yields `__LINE__`, so the call and `__LINE__` must
  // stay on one source line. Wrapping such a statement could make the expected line number differ
  // from the caller's.
  for (const auto& statement : statements) {
    int line = statement();
    // Ends the test when there is no caller, since the next lines dereference the optional.
    ASSERT_TRUE(log.entries().back().caller.has_value()) << line;
    EXPECT_EQ(log.entries().back().caller->file, __FILE__);
    EXPECT_EQ(log.entries().back().caller->line, static_cast<uint32_t>(line));
  }

  // The switch must act on entries logged after it, without a new logger or output.
  logging::Default().SetReportCaller(false);
  logging::Info("no caller");
  EXPECT_FALSE(log.entries().back().caller.has_value());
}

TEST(LoggerTest, FailedWriteIsReportedOnStandardErrorAndTheEntryDropped) {
  LogCapture log;
  // The test keeps its own pointer of the concrete type, so it can read `attempts` after handing
  // the output to the logger.
  auto output = std::make_shared<logging_test::FailingOutput>("write /var/log/x.log: no space left on device");
  logging::Default().SetOutput(output);
  FdCapture err(STDERR_FILENO);
  // The counter is a total for the whole process and other tests may have raised it, so only the
  // difference is compared.
  const uint64_t failures_before = selfstats::Total(selfstats::Event::kLogWriteFailure);
  logging::Info("first");
  logging::Errorf("second");
  EXPECT_EQ(selfstats::Total(selfstats::Event::kLogWriteFailure), failures_before + 2);
  // Text() ends the capture, so both log calls have to come before it.
  EXPECT_EQ(err.Text(),
            "Failed to write to log, write /var/log/x.log: no space left on device\n"
            "Failed to write to log, write /var/log/x.log: no space left on device\n");
  // Two entries make two attempts: a failed entry is not tried again, and the first failure does
  // not keep the second from being tried.
  EXPECT_EQ(output->attempts, 2);
}

}  // namespace
