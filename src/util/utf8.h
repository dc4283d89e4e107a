#pragma once

#include <cstdint>
#include <string_view>

namespace util {

struct DecodedRune {
  uint32_t rune = 0;
  size_t length = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the first UTF-8 sequence of `bytes` (which must not be empty). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

}  // namespace util
