#pragma once

// Character classes and comparisons of ASCII text, as protocols and formats define them: unlike
// <cctype>, they never depend on the locale.

#include <strings.h>

#include <string_view>

namespace util {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlphaNumeric(char c) { return IsAlpha(c) || IsDigit(c); }

// The value of a hexadecimal digit of either case, or -1 for any other character.
inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of an HTTP token (field names, codings, parameter names).
inline bool IsTokenChar(char c) {
  return IsAlphaNumeric(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// ASCII case-insensitive equality, as HTTP field names and tokens compare.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

inline bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

}  // namespace util
