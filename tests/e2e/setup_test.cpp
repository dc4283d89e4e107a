// Start-up as an operator sees it: configuration file, log file, messages and failure exits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SetUp, UnparsableLogSizeEndsBeforeServingAndCreatesNoLogFile) {
  TempDir dir;
  auto log = dir.path() / "logs" / "x.log";
  auto config = dir.Write("c.yaml", "port: " + std::to_string(FreePort()) + "\nlog:\n  log_path: " + log.string() +
                                        "\n  max_size: 10M B\n");
  ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config.string()});

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(log));
  std::vector<std::string> lines = Lines(result.err);
  ASSERT_GE(lines.size(), 4u);
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_THAT(tail, ::testing::ElementsAre("level=error msg=\"Parsing log size failed: unhandled size name: m b\"",
                                           "level=error msg=\"SetUp error: unhandled size name: m b\"",
                                           "level=error msg=\"SetUp error: unhandled size name: m b\"",
                                           "unhandled size name: m b"));
}

// A config file that asks for a web configuration must not start the service public when it fails
// to decode. Its log settings are lost with it, so the log goes to the default path: where mount
// namespaces are allowed, a private /var/log keeps the run off the machine's own.
TEST(SetUp, ABrokenConfigFileNamingTheWebConfigEndsWithStatus1) {
  TempDir dir;
  int port = FreePort();
  auto config = dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                                        "\nweb_config_file: web.yml\nmetricsPath: [/metrics\n");
  const std::string reason = "config file " + config.string() + " names web_config_file but cannot be decoded";
  const std::string unshare = "/usr/bin/unshare";
  bool private_log_folder = std::filesystem::exists(unshare) && RunToEnd({unshare, "-m", "/bin/true"}).exit_status == 0;
  ProcessResult result = private_log_folder
                             ? RunToEnd({unshare, "-m", "/bin/sh", "-c",
                                         "mount -t tmpfs tmpfs /var/log || exit 99; \"$0\" \"$1\"; status=$?; "
                                         "cat /var/log/vyo-exporter/zelq-exporter.log; exit $status",
                                         ZELQ_EXPORTER_BINARY, "--config=" + config.string()})
                             : RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config.string()});

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, HasSubstr(reason));
  EXPECT_THAT(result.err, Not(HasSubstr("Use default config")));
  if (private_log_folder) {
    EXPECT_THAT(result.out, HasSubstr("SetUp error: " + reason));
  }
  EXPECT_FALSE(WaitForPort(port, std::chrono::milliseconds(100)));
}

TEST(SetUp, MetricsPathsThatCollideOrThatNoRequestReachesEndBeforeServing) {
  const std::string collides = "it must begin with \"/\" and differ from \"/\", \"/healthz\" and \"/favicon.ico\"";
  const std::string unreachable = "it must be a clean path without \"?\", \"#\" or \"%\"";
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"metrics", collides},       {"/healthz", collides},         {"//metrics", unreachable},
      {"/metrics//", unreachable}, {"/a/../metrics", unreachable}, {"/./metrics", unreachable},
      {"/x?y", unreachable},       {"/metrics?", unreachable},     {"/met%41", unreachable},
      {"/m#top", unreachable},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto config = dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(FreePort()) +
                                          "\nlog:\n  log_path: " + (dir.path() / "x.log").string() +
                                          "\nmetricsPath: '" + c.path + "'\n");
    ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, EndsWith("\ninvalid metrics path \"" + c.path + "\": " + c.reason + "\n"));
  }
}

TEST(SetUp, LoadedFileIsReportedOnStandardErrorAndTheRestGoesToTheLogFile) {
  Service service("scrape_uri: http://from-file/metrics\n");
  ProcessResult result = service.Stop();
  EXPECT_THAT(result.err, HasSubstr("level=info msg=\"Loaded config file from: "));
  EXPECT_THAT(result.err, EndsWith("level=info msg=\"CommonConfig file loaded\"\n"));
  std::string log = service.Log();
  EXPECT_THAT(log, HasSubstr("Server is running on 127.0.0.1:"));
  EXPECT_THAT(log, Not(HasSubstr("Using command-line parameters to override configuration parameters")));
  EXPECT_THAT(log, Not(HasSubstr("Failed to unpack config")));
}

TEST(SetUp, ValidScrapeUriOnTheCommandLineOverridesTheFile) {
  Service service("scrape_uri: http://from-file/metrics\n", {"--scrape_uri=http://from-flag/metrics"});
  service.Stop();
  EXPECT_THAT(service.Log(), HasSubstr("Using command-line parameters to override configuration parameters"));
}

TEST(SetUp, InvalidScrapeUriIsWarnedAboutAndDropped) {
  Service service("", {"--scrape_uri=ftp://host/"});
  ProcessResult result = service.Stop();
  EXPECT_THAT(result.err, HasSubstr("level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"\n"
                                    "level=warning msg=\"Use default scrape uri: \"\n"));
  EXPECT_THAT(service.Log(), Not(HasSubstr("Using command-line parameters")));
}

TEST(SetUp, MismatchedSettingIsReportedAndTheServiceRuns) {
  Service service("insecure: 1\n");
  ProcessResult result = service.Stop();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(service.Log(), HasSubstr("Failed to unpack config: yaml: unmarshal errors:\n"
                                       "  line 5: cannot unmarshal !!int `1` into bool\n"));
}

TEST(SetUp, HelpTouchesNoLogFile) {
  TempDir dir;
  auto log = dir.path() / "x.log";
  auto config = dir.Write("c.yaml", "log:\n  log_path: " + log.string() + "\n");
  ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config.string(), "--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.err, HasSubstr("usage: zelq_exporter [<flags>]"));
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(SetUp, UnknownLevelGivesWarningsFirstInTheLogFile) {
  Service service("  level: TRACE\n");
  service.Stop();
  std::vector<std::string> lines = Lines(service.Log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("]:  unknown log level: trace, use default level: warn"));
  EXPECT_THAT(lines[1], HasSubstr("]:  support level is [debug,info,warn]"));
  EXPECT_THAT(lines[0], HasSubstr("src/logging/"));
  // Level warning: no info entries follow.
  EXPECT_THAT(service.Log(), Not(HasSubstr("[INFO]")));
}

// Every line of the log file has the log line form, and its caller points at the statement that
// logged it.
TEST(SetUp, LogLinesNameTheFullSourcePathAndLineOfTheirStatement) {
  Service service;
  HttpGet(service.port(), "/metrics");
  service.Stop();
  std::string log = service.Log();
  static const std::regex line_form(
      R"(\[(INFO|DEBUG|WARNING|ERROR)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)  \[(/[^:\]]+):(\d+)\]:  (.*))");
  auto message_is_log_output = [](const std::smatch& match) {
    return match[6] == "Shutting down server..." && std::string(match[4]).ends_with("src/logging/setup.cpp");
  };
  int checked = 0;
  for (const std::string& line : Lines(log)) {
    if (line.empty()) continue;  // messages that end in a line feed leave an empty line
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
    std::string path = match[4];
    EXPECT_EQ(path.rfind(ZELQ_SOURCE_DIR, 0), 0u) << path;
    std::vector<std::string> source = Lines(ReadFile(path));
    size_t number = std::stoul(match[5]);
    ASSERT_LE(number, source.size()) << line;
    // An entry logged through LogOutput names LogOutput's own statement.
    if (message_is_log_output(match)) continue;
    // The statement's format text shares the message's longer words.
    static const std::regex word("[A-Za-z]{5,}");
    std::string message = match[6];
    bool found = false, any = false;
    for (auto it = std::sregex_iterator(message.begin(), message.end(), word); it != std::sregex_iterator(); ++it) {
      any = true;
      found = found || source[number - 1].find(it->str()) != std::string::npos;
    }
    EXPECT_TRUE(found || !any) << line << "\nstatement: " << source[number - 1];
    checked++;
  }
  EXPECT_GE(checked, 6);
}

}  // namespace
