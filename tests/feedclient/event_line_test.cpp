// Every command builds one line that the service's JSON reader takes back to exactly the values
// given, whatever the texts hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "feedclient/command_line.h"

namespace feedclient {
namespace {

// The second argument is what a graph command without --start-time carries as its start_time, so a
// fixed number keeps the results predictable. If no line was built, value_or gives an empty text,
// and the JSON parser throws on it instead of the test reading an empty optional.
nlohmann::json LineOf(const std::vector<std::string>& args) {
  auto invocation = ParseCommandLine(args, 1700000000);
  EXPECT_TRUE(invocation.ok()) << invocation.error.Text();
  EXPECT_TRUE(invocation.value.line.has_value());
  std::string line = invocation.value.line.value_or("");
  EXPECT_TRUE(line.ends_with('\n'));
  // The first newline must also be the last character, so a newline inside a text has to arrive
  // escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  return nlohmann::json::parse(line);
}

TEST(EventLineTest, TextsWithQuotesBackslashesAndAnyUnicodeArriveUnchanged) {
  const std::vector<std::string> texts = {
      "web \"1\"", "C:\\path\\", "Über-Straße ✓ 日本 😀", "tab\tnew\nline\x01", "<a href='x'>&amp;</a>", "\u2028"};
  for (const std::string& text : texts) {
    // The text goes in once as a separate argument and once after "--name=". The link text holds
    // an equals sign of its own, so the option must be split at the first one only.
    nlohmann::json state = LineOf({"state", "--kind", text, "--name=" + text, "--state", "soft"});
    EXPECT_EQ(state, (nlohmann::json{{"type", "state"}, {"name", text}, {"kind", text}, {"state", "soft"}}));
    EXPECT_EQ(LineOf({"remove", "--name", text}), (nlohmann::json{{"type", "remove"}, {"name", text}}));
  }
}

TEST(EventLineTest, EachCommandBuildsItsEvent) {
  struct Case {
    std::vector<std::string> args;
    nlohmann::json expected;
  };
  // Flags that were not given appear as false, while a count that was not given is absent. A count
  // of 0 is still written. The state "2" comes out as "hard". JSON numbers compare by value, so
  // 1e9 may be written as an integer or as a float.
  const std::vector<Case> cases = {
      {{"checkapply", "--kind", "Pod", "--apply", "--errorful"},
       {{"type", "checkapply"}, {"kind", "Pod"}, {"apply", true}, {"eventful", false}, {"errorful", true}}},
      {{"checkapply", "--kind=Pod", "--eventful", "--count", "7"},
       {{"type", "checkapply"},
        {"kind", "Pod"},
        {"apply", false},
        {"eventful", true},
        {"errorful", false},
        {"count", 7}}},
      {{"managed", "--kind", "Node", "--count", "0"}, {{"type", "managed"}, {"kind", "Node"}, {"count", 0}}},
      {{"state", "--kind", "Pod", "--name", "a", "--state", "2"},
       {{"type", "state"}, {"name", "a"}, {"kind", "Pod"}, {"state", "hard"}}},
      {{"graph"}, {{"type", "graph"}, {"start_time", 1700000000}}},
      {{"graph", "--start-time", "1700000123.25"}, {{"type", "graph"}, {"start_time", 1700000123.25}}},
      {{"--socket", "/x", "graph", "--start-time=1e9"}, {{"type", "graph"}, {"start_time", 1e9}}},
  };
  for (const Case& test : cases) EXPECT_EQ(LineOf(test.args), test.expected) << test.args[0];
}

}  // namespace
}  // namespace feedclient
