/*
 * Turns base64 text into bytes by collecting four 6-bit values into a 24-bit group, with a shorter
 * last group handled after the loop.
 */
#include "util/base64.h"

#include <cstdint>

namespace util {
namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes this test and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') padding++;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    // A "=" anywhere but in the stripped padding has no sextet, so it fails here.
    int sextet = SextetOf(c);
    if (sextet < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Before the padding: 3 sextets give 2 bytes, 2 give 1.
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  } else if (count == 2) {
    // "TQ==" leaves T = 19 and Q = 16, so bits is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the
    // letter M.
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace util
