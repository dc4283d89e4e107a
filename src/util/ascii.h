#pragma once

#include <strings.h>

#include <string_view>

namespace util {

// ASCII case-insensitive equality, as HTTP field names and tokens compare.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace util
