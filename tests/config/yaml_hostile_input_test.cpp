// Input that must be refused quickly and cleanly, never crash or hang the decoder.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/yaml_decoder.h"

namespace config {
namespace {

// Zero times gives the empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += text;
  return out;
}

// Nine anchors, each a list of nine aliases of the one before: 9^9 strings when expanded.
std::string BillionLaughs() {
  // Nine plain strings, the base that the nine later anchors multiply.
  std::string yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; i++) {
    std::string previous = "*a" + std::to_string(i - 1);
    // Eight aliases followed by a comma and a ninth without one, for example "a1: &a1 [*a0, ...,
    // *a0]".
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + Repeat(previous + ", ", 8) + previous + "]\n";
  }
  // A key the record knows, so that the test has a field that must stay unwritten.
  return yaml + "port: 1\n";
}

// Merge keys that double at every step.
std::string MergeBomb() {
  // The only mapping with a real key; the others merely merge.
  std::string yaml = "m0: &m0 {port: 1}\n";
  for (int i = 1; i <= 60; i++) {
    std::string previous = "*m" + std::to_string(i - 1);
    // Each mapping merges the one before it twice, so following m60 naively means 2^60 visits to
    // m0.
    yaml += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: [" + previous + ", " + previous + "]}\n";
  }
  // This merge at the top level is what asks for the keys of m60.
  return yaml + "<<: *m60\n";
}

// Puts each dash two columns further in than the last, so each opens a sequence inside the one
// before: depth 3 gives "-\n  -\n    -\n".
std::string BlockNesting(int depth) {
  std::string yaml;
  for (int i = 0; i < depth; i++) yaml += std::string(static_cast<size_t>(2 * i), ' ') + "-\n";
  return yaml;
}

TEST(HostileYamlTest, IsRefusedWithoutWritingAField) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"billion laughs", BillionLaughs(), "yaml: line 7: document contains excessive aliasing"},
      {"merge bomb", MergeBomb(), "yaml: line 18: document contains excessive aliasing"},
      {"deep flow nesting", "port: 1\nx: " + Repeat("[", 100000), "yaml: line 2: exceeded max depth of 1000"},
      {"deep mapping nesting", "port: 1\nx: " + Repeat("{a: ", 5000), "yaml: line 2: exceeded max depth of 1000"},
      {"deep block nesting", "port: 1\nx:\n" + BlockNesting(1100), "yaml: line 1002: exceeded max depth of 1000"},
      {"invalid UTF-8", "port: 1\naddress: \xff\xfe\n", "yaml: invalid leading UTF-8 octet"},
      {"truncated UTF-8", "port: 1\naddress: a\xc3", "yaml: incomplete UTF-8 octet sequence"},
      {"binary bytes", std::string("port: 1\n\x00\x01\x02\x7f", 12), "yaml: control characters are not allowed"},
      {"UTF-16 without a byte-order mark", std::string("p\0o\0r\0t\0:\0 \0\x31\0", 14),
       "yaml: control characters are not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config decoded = kDefaultConfig;
    auto start = std::chrono::steady_clock::now();
    util::Error error = DecodeYaml(c.yaml, decoded);
    // Only the decoding is timed, not the building of the input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(error ? error.Text() : "", c.error);
    EXPECT_EQ(decoded.Port, kDefaultConfig.Port);
  }
}

TEST(HostileYamlTest, NestingAndAliasingBelowTheLimitsAreFine) {
  // 999 sequences inside the top mapping make exactly 1000 levels, the deepest that is accepted.
  std::string yaml = "x: " + Repeat("[", 999) + Repeat("]", 999) + "\n";
  // 1001 aliases of a short list: many aliases alone are not excessive.
  yaml += "a: &a [1, 2, 3]\nb: [" + Repeat("*a, ", 1000) + "*a]\nport: 5\n";
  Config decoded = kDefaultConfig;
  EXPECT_FALSE(DecodeYaml(yaml, decoded));
  EXPECT_EQ(decoded.Port, 5);
}

TEST(HostileYamlTest, ByteOrderMarksSelectTheEncoding) {
  auto utf16 = [](const std::string& ascii, bool little_endian) {
    std::string out = little_endian ? "\xff\xfe" : "\xfe\xff";
    // Widens each byte to two by adding a zero. This also works for \xe9, because é is U+00E9.
    for (char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  // The same text in UTF-8, little-endian and big-endian UTF-16. The record must hold UTF-8 each
  // time.
  const std::vector<std::string> inputs = {
      "\xef\xbb\xbfport: 9100\naddress: h\xc3\xa9\n",
      utf16("port: 9100\naddress: h\xe9\n", true),
      utf16("port: 9100\naddress: h\xe9\n", false),
  };
  for (const std::string& input : inputs) {
    Config decoded = kDefaultConfig;
    EXPECT_FALSE(DecodeYaml(input, decoded));
    EXPECT_EQ(decoded.Port, 9100);
    EXPECT_EQ(decoded.Address, "h\xc3\xa9");  // "hé" in UTF-8
  }
}

}  // namespace
}  // namespace config
