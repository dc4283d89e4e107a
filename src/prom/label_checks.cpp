/*
 * Tests label names byte by byte and label values as UTF-8, without keeping any state.
 */
#include "prom/label_checks.h"

#include "util/utf8.h"

namespace prom {

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool IsValidLabelValue(std::string_view value) {
  // Plain ASCII is the common case and needs no decoding.
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative, so the comparison needs the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return util::IsValidUtf8(value);
  }
  return true;
}

}  // namespace prom
