/*
 * Runs a table of byte sequences through util::IsValidUtf8 and compares the verdicts; a failure
 * prints the row's name, since the text itself may not be printable.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

// Long texts put the sequence under test after whole ASCII words, at a word's edge and across one.
TEST(Utf8Test, TellsValidTextFromInvalid) {
  // Two whole eight-byte words. After seven letters instead, a two-byte sequence has its first
  // byte at the end of one word and its second in the next.
  const std::string ascii(16, 'a');
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ASCII, several words and a tail", ascii + "abc", true},
      {"two-byte sequence across a word's edge", std::string(7, 'a') + "\xc3\xa9" + ascii, true},
      {"four-byte sequence at the end", ascii + "\xf0\x9f\x98\x80", true},
      {"invalid byte after whole words", ascii + "\xff" + ascii, false},
      {"invalid byte last in a word", std::string(7, 'a') + "\x80" + ascii, false},
      {"sequence cut off at the end", ascii + "\xe2\x82", false},
      {"overlong form", "\xc0\xaf", false},
      {"surrogate", ascii + "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(util::IsValidUtf8(c.text), c.valid) << c.name;
}

}  // namespace
