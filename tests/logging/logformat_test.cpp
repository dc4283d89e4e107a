// The log line form of the log file.

#include "logging/logformat.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

using logging::Level;
using logging_test::ScopedTimeZone;
using namespace std::chrono_literals;

// 2024-05-01T10:00:00Z
const logging::Clock::time_point kMay1 = logging::Clock::time_point(1714557600s);

// Leaves `caller` unset, so a line made from this entry shows nothing between the time stamp and
// the colon. The time defaults to a fixed moment, which lets a test compare whole lines as plain
// text.
logging::Entry MakeEntry(Level level, std::string message, logging::Clock::time_point time = kMay1) {
  logging::Entry entry;
  entry.time = time;
  entry.level = level;
  entry.message = std::move(message);
  return entry;
}

// The class matches one special character at a time, and `$&` in the replacement stands for that
// character, so `a.cpp` becomes `a\.cpp`. Without this the dots of a path would match any
// character.
std::string RegexEscape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(LogFormat, WholeLineWithCallerAtTheCurrentTime) {
  // The real clock runs in the machine's own zone here, so the pattern takes both `Z` and a
  // numeric offset. The fraction is either absent or one to nine digits ending in a nonzero one,
  // which means trailing zeros must be cut.
  logging::Entry entry = MakeEntry(Level::kInfo, "Server is running on 0.0.0.0:9098", logging::Clock::now());
  entry.caller = logging::Caller{__FILE__, 42};
  std::string line = logging::logformat::Formatter().Format(entry);
  std::regex whole(R"(\[INFO\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)  \[)" +
                   RegexEscape(__FILE__) + R"(:42\]:  Server is running on 0\.0\.0\.0:9098\n)");
  EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LogFormat, Lines) {
  // The expected lines end their time stamps in `Z`, which holds only while local time is UTC.
  ScopedTimeZone utc("UTC");
  util::Error error("broken pipe");
  struct Case {
    std::string name;
    logging::Entry entry;
    std::string line;
  };
  // Takes the entry by value and returns the changed copy, so it can wrap MakeEntry inside the
  // table.
  auto with_caller = [](logging::Entry entry) {
    entry.caller = logging::Caller{"/src/server/health.cpp", 7};
    return entry;
  };
  // The case before 1970 checks rounding downwards: -1.5 s is second -2 plus half a second, so
  // 23:59:58.5 and not 23:59:59 with a negative fraction. A message that ends its own line gives
  // two line ends, since the template adds one as well.
  const std::vector<Case> cases = {
      {"no caller", MakeEntry(Level::kWarning, "careful"), "[WARNING] 2024-05-01T10:00:00Z  :  careful\n"},
      {"caller", with_caller(MakeEntry(Level::kDebug, "m")),
       "[DEBUG] 2024-05-01T10:00:00Z  [/src/server/health.cpp:7]:  m\n"},
      {"placeholders in the message stay",
       with_caller(MakeEntry(Level::kInfo, "%extends% %levelname% %time% %lineno%")),
       "[INFO] 2024-05-01T10:00:00Z  [/src/server/health.cpp:7]:  %extends% %levelname% %time% %lineno%\n"},
      {"message line end kept", MakeEntry(Level::kInfo, "zelq_exporter version: 1.0.0\n"),
       "[INFO] 2024-05-01T10:00:00Z  :  zelq_exporter version: 1.0.0\n\n"},
      {"unknown level", MakeEntry(static_cast<Level>(7), "m"), "[UNKNOWN] 2024-05-01T10:00:00Z  :  m\n"},
      {"half a second", MakeEntry(Level::kInfo, "m", kMay1 + 500ms), "[INFO] 2024-05-01T10:00:00.5Z  :  m\n"},
      {"all nine digits", MakeEntry(Level::kInfo, "m", kMay1 + 123456789ns),
       "[INFO] 2024-05-01T10:00:00.123456789Z  :  m\n"},
      {"leading zeros of the fraction", MakeEntry(Level::kInfo, "m", kMay1 + 100ns),
       "[INFO] 2024-05-01T10:00:00.0000001Z  :  m\n"},
      {"before 1970", MakeEntry(Level::kInfo, "m", logging::Clock::time_point(-1500ms)),
       "[INFO] 1969-12-31T23:59:58.5Z  :  m\n"},
  };
  logging::logformat::Formatter formatter;
  for (const Case& c : cases) EXPECT_EQ(formatter.Format(c.entry), c.line) << c.name;
}

TEST(LogFormat, TimeStampOffsets) {
  struct Case {
    const char* zone;
    std::string stamp;
  };
  // POSIX zone texts count westwards, so `<+0530>-5:30` lies 5:30 east of UTC and 10:00Z becomes
  // 15:30. A zero offset is written as `Z` even when the zone is not called UTC.
  const std::vector<Case> cases = {
      {"UTC", "2024-05-01T10:00:00Z"},
      {"<+0530>-5:30", "2024-05-01T15:30:00+05:30"},
      {"<-03>3", "2024-05-01T07:00:00-03:00"},
      {"<+00>0", "2024-05-01T10:00:00Z"},
  };
  for (const Case& c : cases) {
    // Goes out of scope at the end of each pass, so the former TZ is back before the next zone is
    // set.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(logging::logformat::Formatter().Format(MakeEntry(Level::kInfo, "m")), "[INFO] " + c.stamp + "  :  m\n")
        << c.zone;
  }
}

TEST(LogFormat, OwnTemplateAndTimeLayout) {
  ScopedTimeZone utc("UTC");
  logging::logformat::Formatter formatter;
  // Without a caller the whole bracketed file and line part drops out and `%extends%` becomes
  // empty. Only the first `%message%` is replaced; the second stays in the line as written.
  formatter.LogFormat = "%time% %levelname% %extends%%message% [%filename%:%lineno%]|%message%\n";
  formatter.TimestampFormat = "%Y/%m/%d %H.%M";
  EXPECT_EQ(formatter.Format(MakeEntry(Level::kError, "m")), "2024/05/01 10.00 ERROR m |%message%\n");
}

}  // namespace
