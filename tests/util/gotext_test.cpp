/*
 * Checks the Go-style text functions against tables of exact strings: durations written and
 * parsed, floats, quoting, and the Sprintf and Sprint families built on the same value types. The
 * expected texts are compared byte for byte, so a change in spacing, escapes or exponent form
 * shows up here. The duration tests work in both directions and meet at the limits of int64_t,
 * where writing and parsing each need care about overflow.
 */
#include "util/gotext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/goformat.h"

namespace {

using util::Duration;

// Below one second a single unit is used with a fraction, so 1500 ns is 1.5µs. From one second on,
// hours, minutes and seconds are used, and once a larger unit is written the smaller ones stay
// even at zero: an hour and 500 ms gives 1h0m0.5s.
TEST(FormatDuration, WritesTheLargestUnitsWithoutTrailingZeros) {
  // The last row is the lowest int64_t. Its magnitude is one more than the highest value, so
  // negating it as a signed number would overflow.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\u00B5s"},
      {500 * util::kMillisecond, "500ms"},
      {1500 * util::kMicrosecond, "1.5ms"},
      {util::kSecond, "1s"},
      {90 * util::kSecond, "1m30s"},
      {util::kHour, "1h0m0s"},
      {168 * util::kHour, "168h0m0s"},
      {util::kHour + 500 * util::kMillisecond, "1h0m0.5s"},
      {-90 * util::kSecond, "-1m30s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (auto [ns, text] : cases) EXPECT_EQ(util::FormatDuration(Duration{ns}), text) << ns;
}

TEST(ParseDuration, ReadsSignedSequencesOfNumbersWithUnits) {
  // Zero alone may go without a unit. Either side of the decimal point may be empty, as in .5s and
  // 1.s. Microseconds can be spelled with u, the micro sign U+00B5 or the Greek letter U+03BC,
  // which look alike but differ in bytes. The two longest rows are the exact ends of the int64_t
  // range.
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},
      {"1s", util::kSecond},
      {"+5ms", 5 * util::kMillisecond},
      {"-1.5h", -90 * util::kMinute},
      {"1h30m", 90 * util::kMinute},
      {"300us", 300 * util::kMicrosecond},
      {"300\u00B5s", 300 * util::kMicrosecond},
      {"300\u03BCs", 300 * util::kMicrosecond},
      {".5s", 500 * util::kMillisecond},
      {"1.s", util::kSecond},
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<int64_t>::min()},
  };
  for (auto [text, ns] : cases) {
    util::Result<Duration> parsed = util::ParseDuration(text);
    EXPECT_FALSE(parsed.error) << text << ": " << parsed.error.Text();
    EXPECT_EQ(parsed.value.ns, ns) << text;
  }
}

TEST(ParseDuration, NamesTheFaultAndQuotesTheValue) {
  // A sign is accepted only at the front: in 1h-5m the unit runs on to the next digit and is read
  // as "h-". A lone point has no digits on either side and fails. The row ending in 808s is one
  // nanosecond above the highest value, although the same digits with a minus sign can be read.
  const std::pair<const char*, const char*> cases[] = {
      {"", "time: invalid duration \"\""},
      {"5", "time: missing unit in duration \"5\""},
      {"7d", "time: unknown unit \"d\" in duration \"7d\""},
      {"1h-5m", "time: unknown unit \"h-\" in duration \"1h-5m\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999h", "time: invalid duration \"99999999999999999999h\""},
  };
  for (auto [text, message] : cases) EXPECT_EQ(util::ParseDuration(text).error.Text(), message) << text;
}

TEST(FormatFloat, ShortestRoundTripWithExponentOutsideTheUsualRange) {
  // The decimal exponent chooses the form: 0.0001 has exponent -4 and 123456 has 5, and both stay
  // plain, while 0.00001 with -5 and 1e6 with 6 switch. The number of digits does not matter, so
  // 1734123456.789 also gets an exponent. Exponents have a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {4, "4"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1734123456.789, "1.734123456789e+09"},
      {1e100, "1e+100"},
      {-2.5e-7, "-2.5e-07"},
      {std::nan(""), "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  // The texts are compared, not the numbers, so the NaN row can pass although NaN is unequal to
  // itself.
  for (auto [value, text] : cases) EXPECT_EQ(util::FormatFloat(value), text) << value;
}

TEST(QuotePrefix, CutsLongTextAtACharacterBoundary) {
  // The limit counts bytes of the source, not of the quoted result: a, line break, b and c fill
  // the four bytes although the break is written as two characters. Text of exactly four bytes is
  // not cut, and the dots that mark a cut stand outside the quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "\"abc\""},
      {"abcd", "\"abcd\""},
      {"abcde", "\"abcd\"..."},
      {"ab\xc3\xa9x", "\"ab\xc3\xa9\"..."},  // é ends at the limit
      {"abc\xc3\xa9", "\"abc\"..."},          // é would be split: left out whole
      {"a\nbcde", "\"a\\nbc\"..."},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(util::QuotePrefix(text, 4), quoted) << text;
}

TEST(Quote, EscapesLikeGo) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"h\u00e9llo \u4e16", "\"h\u00e9llo \u4e16\""},
      {"\u2028", "\"\\u2028\""},
      {"\U000E0001", "\"\\U000e0001\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(util::Quote(text), quoted);
}

TEST(Sprintf, FormatsTheVerbsOfTheServiceMessages) {
  util::Error cause("boom");
  EXPECT_EQ(util::Sprintf("%s:%d", "0.0.0.0", 9098), "0.0.0.0:9098");
  EXPECT_EQ(util::Sprintf("%v, %v", Duration{util::kSecond}, int64_t{100}), "1s, 100");
  // In the finished text %w reads just as %v would: the message of the error and nothing around
  // it.
  EXPECT_EQ(util::Sprintf("parse %q: %w", "a b", cause), "parse \"a b\": boom");
  EXPECT_EQ(util::Sprintf("%#v and 100%%", "x"), "\"x\" and 100%");
  // The # flag changes only how text is written here, by quoting it; numbers and bools look the
  // same with it. %q on a Duration quotes its written form.
  EXPECT_EQ(util::Sprintf("%#v %#v %v %s %q", 5, true, 1.5, cause, Duration{util::kSecond}), "5 true 1.5 boom \"1s\"");
}

TEST(Sprint, PutsBlanksOnlyBetweenTwoValuesThatAreNotTexts) {
  EXPECT_EQ(util::Sprint({"Failed to unpack config: ", util::Error("EOF")}), "Failed to unpack config: EOF");
  // A blank goes between 1 and 2, as neither is text; "x" suppresses it on both sides.
  EXPECT_EQ(util::Sprint({1, 2, "x", 3}), "1 2x3");
}

TEST(PathError, UsesTheSystemMessageInLowerCase) {
  // The C library's message begins with a capital letter, which would look out of place after the
  // path and colon, so the first letter is lowered.
  EXPECT_EQ(util::PathError("open", "/x", ENOENT).Text(), "open /x: no such file or directory");
  EXPECT_EQ(util::ErrnoText(EADDRINUSE), "address already in use");
}

}  // namespace
