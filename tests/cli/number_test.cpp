/*
 * Pins down how ParseTruncatedInteger turns floating-point text into an int64_t, and which error
 * text it gives for the rest. Each test is a table of inputs run through that one function.
 */
#include "cli/number.h"

#include <gtest/gtest.h>

#include <limits>

namespace cli {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Text is read as a double first, then cut toward zero and clamped to the int64_t range. So
// 9007199254740993, which is 2^53 + 1, comes back one lower, because a double cannot hold it.
// Infinities clamp like large numbers, and NaN gives 0.
TEST(ParseTruncatedIntegerTest, ReadsFloatingPointTextAndTruncates) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"100", 100},
      {"1e2", 100},
      {"100.9", 100},
      {"-5", -5},
      {"-2.9", -2},
      {"+7", 7},
      {".5", 0},
      {"5.", 5},
      {"1E3", 1000},
      {"1e+2", 100},
      {"2.5e-1", 0},
      {"007", 7},
      {"-0", 0},
      {"1e-400", 0},
      {"9007199254740993", 9007199254740992},
      {"1e19", kMax},
      {"-1e19", kMin},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"1e308", kMax},
      {"inf", kMax},
      {"+Inf", kMax},
      {"-Infinity", kMin},
      {"NaN", 0},
  };
  for (const auto& [text, expected] : cases) {
    util::Result<int64_t> parsed = ParseTruncatedInteger(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error.Text();
    EXPECT_EQ(parsed.value, expected) << text;
  }
}

// Text too large for a double, such as "1e400", is an error, although "1e308" is merely clamped
// and "1e-400" quietly becomes 0. Blanks, hexadecimal, digit separators and a signed NaN are
// syntax errors.
TEST(ParseTruncatedIntegerTest, RejectsWithTheNumberParsersMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "invalid syntax"},       {"", "invalid syntax"},           {"1e", "invalid syntax"},
      {"e5", "invalid syntax"},        {".", "invalid syntax"},          {"-", "invalid syntax"},
      {"1.2.3", "invalid syntax"},     {" 1", "invalid syntax"},         {"1 ", "invalid syntax"},
      {"0x10", "invalid syntax"},      {"1_000", "invalid syntax"},      {"1,5", "invalid syntax"},
      {"+-1", "invalid syntax"},       {"infinit", "invalid syntax"},    {"-nan", "invalid syntax"},
      {"1e400", "value out of range"}, {"-1e400", "value out of range"},
  };
  for (const auto& [text, reason] : cases) {
    util::Result<int64_t> parsed = ParseTruncatedInteger(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error.Text(), "strconv.ParseFloat: parsing \"" + text + "\": " + reason);
  }
}

}  // namespace
}  // namespace cli
