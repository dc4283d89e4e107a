// What the command line means, and the mistakes it refuses before anything is sent.

#include "feedclient/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedclient {
namespace {

using ::testing::ElementsAre;

// Keeps the second argument at 0 for every test here, so the results depend on the argument list
// alone.
util::Result<Invocation> Parse(const std::vector<std::string>& args) { return ParseCommandLine(args, 0); }

TEST(CommandLineTest, WithoutACommandFilesOrStandardInputAreSent) {
  auto none = Parse({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value.socket_path, "/run/vyo-exporter/events.sock");
  EXPECT_TRUE(none.value.files.empty());
  EXPECT_FALSE(none.value.line);

  // Options and files may be mixed until "--"; after it everything is a file, even "state" and
  // "--kind", which would otherwise be a command and an option. "-" stays in the list at its own
  // place.
  auto files = Parse({"a.ndjson", "--socket=/tmp/s", "-", "--", "state", "--kind"});
  ASSERT_TRUE(files.ok()) << files.error.Text();
  EXPECT_EQ(files.value.socket_path, "/tmp/s");
  EXPECT_THAT(files.value.files, ElementsAre("a.ndjson", "-", "state", "--kind"));
  EXPECT_FALSE(files.value.line);
}

TEST(CommandLineTest, HelpWinsOverEverythingElse) {
  // This state command lacks its required options and would be refused without --help.
  auto help = Parse({"state", "--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help.value.help);
  EXPECT_THAT(Usage(), ::testing::HasSubstr("checkapply --kind KIND [--apply] [--eventful] [--errorful] [--count N]"));
}

TEST(CommandLineTest, MistakesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages are compared in full. "3x" shows that a number must use up the whole value, and
  // "--count=" passes an empty value, so its message ends after the colon and blank. "inf" is
  // refused as a start time because it is not finite, and the byte FF can never occur in UTF-8.
  const std::vector<Case> cases = {
      {{"state", "--kind", "Pod", "--name", "a"}, "state: --state is missing"},
      {{"state", "--kind", "Pod", "--name", "a", "--state", "broken"},
       "--state: must be ok, soft or hard (or 0, 1, 2)"},
      {{"managed", "--kind", "Pod", "--count", "3x"}, "--count: not an integer: 3x"},
      {{"checkapply", "--kind", "Pod", "--count="}, "--count: not an integer: "},
      {{"graph", "--start-time", "yesterday"}, "--start-time: not a number of seconds since the epoch: yesterday"},
      {{"graph", "--start-time", "inf"}, "--start-time: not a number of seconds since the epoch: inf"},
      {{"remove", "--name", "bad\xff"}, "--name: not valid UTF-8"},
      {{"remove", "--name", "a", "--kind", "Pod"}, "--kind is not an option of remove"},
      {{"--kind", "Pod"}, "--kind is not an option without a command"},
      {{"remove", "--name", "a", "extra"}, "remove takes no file: extra"},
      {{"remove", "--name", "a", "--name", "b"}, "--name is given twice"},
      {{"remove", "--name"}, "--name needs a value"},
      {{"checkapply", "--kind", "Pod", "--apply=yes"}, "--apply takes no value"},
      {{"--verbose"}, "unknown option --verbose"},
  };
  for (const Case& test : cases) {
    auto result = Parse(test.args);
    // Stops at the first row that parses, since there is then no error text to compare.
    ASSERT_FALSE(result.ok()) << test.error;
    EXPECT_EQ(result.error.Text(), test.error);
  }
}

}  // namespace
}  // namespace feedclient
