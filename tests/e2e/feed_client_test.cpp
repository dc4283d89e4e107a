// zelq-feed against the real service: kinds and names that need escaping reach /metrics exactly, and
// the exit status tells applied, refused and undelivered lines apart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// Each test gets a folder and a service of its own, so the series one test sends never show up in
// another.
class FeedClientTest : public ::testing::Test {
 protected:
  FeedClientTest() : service_("live:\n  socket: " + Socket().string() + "\n") {}

  std::filesystem::path Socket() const { return folder_.path() / "events.sock"; }

  ProcessResult Feed(std::vector<std::string> args) {
    // The program and the socket go in front of the arguments of the test, which can therefore
    // start with a subcommand or a file.
    args.insert(args.begin(), {ZELQ_FEED_BINARY, "--socket", Socket().string()});
    return RunToEnd(args);
  }

  std::string Series() {
    // HELP and TYPE lines are dropped so that a match can only come from a sample. The pattern
    // also cuts from a # inside a label value, so the kinds used here must not contain one.
    static const std::regex kComments("#[^\n]*\n");
    return std::regex_replace(HttpGet(service_.port(), "/metrics").body, kComments, "");
  }

  // The folder must be declared before the service: the constructor builds the socket path from
  // it, and it has to outlive the service that uses that path.
  TempDir folder_;
  Service service_;
};

// The text format escapes a label value's backslashes and double quotes and keeps UTF-8 as it is.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The text a"\b becomes a\"\\b. Going byte by byte is fine for UTF-8, whose multi-byte
    // characters contain neither of these two bytes.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(FeedClientTest, KindsAndNamesThatNeedEscapingReachTheMetricsExactly) {
  const std::string kind = "Pod \"a\"\\b Ünïcødé→日本";
  const std::string name = "web \"1\" C:\\srv\\ Ω";
  // The number is left off so that the same series can be looked for with 1 and later with 0.
  const std::string soft = "zelq_failures{failure=\"soft\",kind=\"" + LabelValue(kind) + "\"} ";

  ProcessResult state = Feed({"state", "--kind", kind, "--name", name, "--state", "soft"});
  EXPECT_EQ(state.exit_status, 0) << state.err;
  EXPECT_EQ(state.err, "");
  // Flags that are not given count as false, hence eventful="false" in the expected series, and
  // --count 3 raises the counter by 3 in one event.
  ProcessResult run = Feed({"checkapply", "--kind", kind, "--apply", "--errorful", "--count", "3"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::string series = Series();
  EXPECT_THAT(series, HasSubstr(soft + "1\n"));
  EXPECT_THAT(series, HasSubstr("zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"" +
                                LabelValue(kind) + "\"} 3\n"));

  // Only the very same name takes the resource out again.
  EXPECT_EQ(Feed({"remove", "--name", name + " "}).exit_status, 0);
  EXPECT_THAT(Series(), HasSubstr(soft + "1\n"));
  ProcessResult removed = Feed({"remove", "--name", name});
  EXPECT_EQ(removed.exit_status, 0) << removed.err;
  // After the removal the series stays and reads 0; it does not disappear.
  EXPECT_THAT(Series(), HasSubstr(soft + "0\n"));
}

TEST_F(FeedClientTest, ExitStatusTellsAppliedRefusedAndUndelivered) {
  // The bad line stands between two good ones, so Disk at 2 shows that the feed goes on after a
  // refusal.
  auto lines = folder_.Write("lines.ndjson", R"({"type":"managed","kind":"Node","count":3}
{"type":"state","name":"web-1","kind":"Pod","state":"broken"}
{"type":"managed","kind":"Disk","count":2}
)");
  ProcessResult refused = Feed({lines.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "line 2: state: must be \"ok\", \"soft\" or \"hard\"\n");
  std::string series = Series();
  EXPECT_THAT(series, HasSubstr("zelq_resources{kind=\"Node\"} 3\n"));
  EXPECT_THAT(series, HasSubstr("zelq_resources{kind=\"Disk\"} 2\n"));

  // A second count for the same kind replaces the first: Node goes from 3 to 4, not to 7.
  ProcessResult applied = Feed({"managed", "--kind", "Node", "--count", "4"});
  EXPECT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
  EXPECT_THAT(Series(), HasSubstr("zelq_resources{kind=\"Node\"} 4\n"));

  std::string missing = (folder_.path() / "missing.sock").string();
  // This bypasses Feed, which would add the socket that the service listens on. Nothing creates
  // missing.sock, so connecting fails and no line is delivered.
  ProcessResult undelivered = RunToEnd({ZELQ_FEED_BINARY, "--socket=" + missing, "graph"});
  EXPECT_EQ(undelivered.exit_status, 2);
  EXPECT_EQ(undelivered.err, "zelq-feed: connect " + missing + ": no such file or directory\n");
}

}  // namespace
