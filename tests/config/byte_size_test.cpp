/*
 * Checks ParseByteSize through two tables, one of texts with their byte counts and one of texts
 * with their exact error message. A text is a number, in which commas are dropped, followed by an
 * optional unit in either letter case; units with an "i" count in powers of 1024 and the others in
 * powers of 1000. Failure comes back in the result's error and is of three kinds: a bad number, an
 * unknown unit or a size that is too large.
 */
#include "config/byte_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

TEST(ParseByteSizeTest, Sizes) {
  struct Case {
    std::string text;
    uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"512", 512},
      {"10MB", 10000000},
      {"10 mb", 10000000},
      {"10MiB", 10485760},
      {"1.5G", 1500000000},
      {"1,024", 1024},
      {"1,000,000 b", 1000000},
      {"0", 0},
      {"5.", 5},
      {".5k", 500},
      {"2 KiB", 2048},
      {"10kB", 10000},
      {"10 MB \t\n", 10000000},
      {"10\u00a0MB", 10000000},  // Unicode white space around the unit
      {"1gib", 1073741824},
      {"1T", 1000000000000},
      {"1tib", 1099511627776},
      {"1pb", 1000000000000000},
      {"1Pi", 1125899906842624},
      {"1e", 1000000000000000000},
      {"15EiB", 17293822569102704640u},
      {"18EB", 18000000000000000000u},
      {"1.15kb", 1150},
      {"0." + std::string(400, '0') + "1kb", 0},
  };
  for (const Case& c : cases) {
    util::Result<uint64_t> parsed = ParseByteSize(c.text);
    EXPECT_FALSE(parsed.error) << c.text << ": " << parsed.error.Text();
    EXPECT_EQ(parsed.value, c.bytes) << c.text;
  }
}

// The number ends at the first character that is no digit, dot or comma, so "-1MB" and " 10 MB"
// leave an empty number and fail on that, and "1e3" is read as 1 with the unit "e3".
TEST(ParseByteSizeTest, Errors) {
  const std::string huge(400, '9');
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"10M B", "unhandled size name: m b"},
      {"10 Bytes", "unhandled size name: bytes"},
      {"1e3", "unhandled size name: e3"},
      {"10ZB", "unhandled size name: zb"},
      {"-1MB", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"MB", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {" 10 MB", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {".", "strconv.ParseFloat: parsing \".\": invalid syntax"},
      {"1.2.3kb", "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax"},
      {"1,0.0.,kb", "strconv.ParseFloat: parsing \"10.0.\": invalid syntax"},
      {huge, "strconv.ParseFloat: parsing \"" + huge + "\": value out of range"},
      {"20EB", "too large: 20EB"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551615", "too large: 18446744073709551615"},
  };
  for (const Case& c : cases) {
    util::Result<uint64_t> parsed = ParseByteSize(c.text);
    EXPECT_EQ(parsed.error ? parsed.error.Text() : "", c.error) << c.text;
  }
}

}  // namespace
}  // namespace config
