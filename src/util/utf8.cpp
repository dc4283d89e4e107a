/*
 * Decodes UTF-8 one sequence at a time and validates whole texts by repeating that, with a
 * shortcut for eight ASCII bytes at once. A failed decoding gives the default DecodedRune, whose
 * length of 1 lets a caller step past the bad byte and go on.
 */
#include "util/utf8.h"

#include <cstring>

namespace util {
namespace {

bool StartsWithAsciiWord(std::string_view bytes) {
  uint64_t word = 0;
  if (bytes.size() < sizeof word) return false;
  std::memcpy(&word, bytes.data(), sizeof word);
  return (word & 0x8080808080808080) == 0;
}

}  // namespace

DecodedRune DecodeRune(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};
  size_t length;
  uint32_t rune;
  uint32_t minimum;
  if ((first & 0xE0) == 0xC0) {
    length = 2, rune = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, rune = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, rune = first & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (size_t i = 1; i < length; i++) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused, while E2
  // 82 AC gives 0x20AC, above 0x800, and passes.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {};
  return {rune, length, true};
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Most text is ASCII: skip it a word at a time without decoding.
    if (StartsWithAsciiWord(bytes)) {
      bytes.remove_prefix(sizeof(uint64_t));
      continue;
    }
    DecodedRune decoded = DecodeRune(bytes);
    if (!decoded.valid) return false;
    bytes.remove_prefix(decoded.length);
  }
  return true;
}

}  // namespace util
