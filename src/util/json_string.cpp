/*
 * Builds the quoted text in one pass: each round decodes one rune from the front of the input,
 * drops its bytes and appends either an escape or those same bytes unchanged.
 */
#include "util/json_string.h"

#include "util/utf8.h"

namespace util {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xF];
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    util::DecodedRune decoded = util::DecodeRune(text);
    std::string_view bytes = text.substr(0, decoded.length);
    text.remove_prefix(decoded.length);
    if (!decoded.valid) {
      out += "\\ufffd";
      continue;
    }
    switch (decoded.rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: AppendUnicodeEscape(out, decoded.rune); break;
      default:
        if (decoded.rune < 0x20) {
          AppendUnicodeEscape(out, decoded.rune);
        } else {
          out += bytes;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace util
