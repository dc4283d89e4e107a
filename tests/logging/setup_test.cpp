// The logger set-up of the two phases, and the text that goes to standard output and the log.

#include "logging/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "test_helpers.h"

namespace {

using logging::Level;
using logging_test::FdCapture;
using testing_support::LogCapture;
using testing_support::ReadFile;
using testing_support::TempDir;

// Each case runs Init on a new file, logs a debug probe and reads the file back. Letter case does
// not matter, and a text other than info, warn or debug sets the warning level and leaves two
// warnings in the log.
TEST(LoggerSetUp, InitTakesThreeLevelTextsAndWarnsAboutAnyOther) {
  LogCapture log;
  struct Case {
    std::string text;
    Level level;
    // Optional and not just a string, because the empty level text is itself a case that warns,
    // with nothing after the colon. The text is shown in lower case, so `WARNING` appears as
    // `warning`.
    std::optional<std::string> shown;  // the text in the first warning, when there are warnings
  };
  const std::vector<Case> cases = {
      {"info", Level::kInfo, {}},
      {"INFO", Level::kInfo, {}},
      {"Info", Level::kInfo, {}},
      {"warn", Level::kWarning, {}},
      {"WARN", Level::kWarning, {}},
      {"debug", Level::kDebug, {}},
      {"DeBuG", Level::kDebug, {}},
      {"warning", Level::kWarning, "warning"},
      {"WARNING", Level::kWarning, "warning"},
      {"error", Level::kWarning, "error"},
      {"trace", Level::kWarning, "trace"},
      {" info", Level::kWarning, " info"},
      {"", Level::kWarning, ""},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the file holds nothing from the case before.
    TempDir dir;
    auto path = dir.path() / "x.log";
    logging::Init(logging::NewFileRotator(path.string(), 1 << 20, util::Duration{util::kHour}), c.text);
    EXPECT_EQ(logging::Default().GetLevel(), c.level) << c.text;
    // Reaches the file only when the level is debug, so it checks the threshold by its effect and
    // not just through GetLevel().
    logging::Debugf("probe");

    std::vector<std::string> want;
    if (c.shown) {
      want.push_back("unknown log level: " + *c.shown + ", use default level: warn");
      want.push_back("support level is [debug,info,warn]");
    }
    if (c.level == Level::kDebug) want.push_back("probe");
    // The cases at info level expect no line at all, so a file that does not exist counts as an
    // empty log.
    std::string log = std::filesystem::exists(path) ? ReadFile(path) : "";
    std::vector<std::string> messages;
    // Captures level, caller file and message. The file must start with a slash, so callers have
    // to be logged with their full path.
    static const std::regex line(R"(\[(\w+)\] \S+  \[(/\S+):\d+\]:  (.*))");
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, line)) << text;
      std::string file = match[2];
      // The probe comes from this test at debug level. The other lines come from Init itself, so
      // they must be warnings whose caller is the set-up source.
      if (match[3] != "probe") {
        EXPECT_EQ(match[1], "WARNING") << text;
        EXPECT_TRUE(file.ends_with("/src/logging/setup.cpp")) << text;
      }
      messages.push_back(match[3]);
    }
    EXPECT_EQ(messages, want) << c.text;
    logging::Default().SetOutput(std::make_shared<testing_support::DiscardOutput>());  // lets `dir` go
  }
}

TEST(LoggerSetUp, InitDefaultLogWritesTheStartUpFormAtInfoWithoutCallers) {
  LogCapture log;
  // Starts from a lower threshold than the expected one, so the hidden debug line shows that
  // InitDefaultLog raised it to info.
  logging::Default().SetLevel(Level::kDebug);
  logging::Default().SetOutput(std::make_shared<logging::FdOutput>(STDERR_FILENO));
  // Redirects the descriptor number that the output above writes to. Descriptor 2 is then a plain
  // file, so the key and value form is expected even when the tests run in a terminal.
  FdCapture err(STDERR_FILENO);
  logging::InitDefaultLog();
  logging::Debugf("hidden");
  logging::Infof("Loaded config file from: %s", "/etc/x.yaml");
  logging::Warn("Invalid");
  // The first message has blanks and a colon and is quoted; `Invalid` is plain and is not.
  EXPECT_EQ(err.Text(), "level=info msg=\"Loaded config file from: /etc/x.yaml\"\nlevel=warning msg=Invalid\n");
}

TEST(LoggerSetUp, LogOutputWritesWithoutLineEndAndLogsItsOwnStatementAtInfo) {
  LogCapture log;
  logging::Default().SetReportCaller(true);
  FdCapture out(STDOUT_FILENO);
  // With no values after it the text goes out as it stands; the second call fills in its
  // placeholders. Neither adds a line end, so the two outputs run together.
  logging::LogOutput("Shutting down server...");
  logging::LogOutput("%s of %d", "part", 2);
  // Text() flushes stdio before it restores the descriptor, so output still in the buffer is seen
  // too.
  EXPECT_EQ(out.Text(), "Shutting down server...part of 2");
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0].level, Level::kInfo);
  EXPECT_EQ(log.entries()[0].message, "Shutting down server...");
  EXPECT_EQ(log.entries()[1].message, "part of 2");
  // The logging statement stands inside LogOutput, so the caller is the set-up source and not the
  // place in this test that called it.
  ASSERT_TRUE(log.entries()[0].caller.has_value());
  EXPECT_TRUE(log.entries()[0].caller->file.ends_with("/src/logging/setup.cpp")) << log.entries()[0].caller->file;
}

}  // namespace
