/*
 * Reads a size such as "1.5 KiB" by splitting it after the leading run of digits, points and
 * commas. ParseDecimal reads the number, the trimmed and lower-cased rest selects a factor from
 * kUnits, and the product is cut to whole bytes: 1.5 times 1024 gives 1536. The number is checked
 * before the unit, so a text with both wrong reports the number.
 */
#include "config/byte_size.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "util/ascii.h"
#include "util/gotext.h"
#include "util/utf8.h"

namespace config {
namespace {

struct Unit {
  std::string_view name;
  double factor;
};

constexpr double kKilo = 1000;
constexpr double kKibi = 1024;
// Kept from clang-format, which takes the products for pointer declarations ("kKilo* kKilo").
// clang-format off
constexpr Unit kUnits[] = {
    {"", 1},
    {"b", 1},
    {"k", kKilo},
    {"kb", kKilo},
    {"ki", kKibi},
    {"kib", kKibi},
    {"m", kKilo * kKilo},
    {"mb", kKilo * kKilo},
    {"mi", kKibi * kKibi},
    {"mib", kKibi * kKibi},
    {"g", kKilo * kKilo * kKilo},
    {"gb", kKilo * kKilo * kKilo},
    {"gi", kKibi * kKibi * kKibi},
    {"gib", kKibi * kKibi * kKibi},
    {"t", kKilo * kKilo * kKilo * kKilo},
    {"tb", kKilo * kKilo * kKilo * kKilo},
    {"ti", kKibi * kKibi * kKibi * kKibi},
    {"tib", kKibi * kKibi * kKibi * kKibi},
    {"p", kKilo * kKilo * kKilo * kKilo * kKilo},
    {"pb", kKilo * kKilo * kKilo * kKilo * kKilo},
    {"pi", kKibi * kKibi * kKibi * kKibi * kKibi},
    {"pib", kKibi * kKibi * kKibi * kKibi * kKibi},
    {"e", kKilo * kKilo * kKilo * kKilo * kKilo * kKilo},
    {"eb", kKilo * kKilo * kKilo * kKilo * kKilo * kKilo},
    {"ei", kKibi * kKibi * kKibi * kKibi * kKibi * kKibi},
    {"eib", kKibi * kKibi * kKibi * kKibi * kKibi * kKibi},
};
// clang-format on

constexpr double kTwoToThe64 = 18446744073709551616.0;

// White space as Unicode defines it.
bool IsSpace(uint32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
  }
  return rune >= 0x2000 && rune <= 0x200A;
}

// Walks whole runes, since a white-space rune can take several bytes. start ends at the first rune
// to keep and end just past the last: " kb " gives 1 and 3. Blank text leaves start at its size
// and end at 0, hence the empty result.
std::string_view TrimSpace(std::string_view text) {
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    util::DecodedRune decoded = util::DecodeRune(text.substr(i));
    if (!decoded.valid || !IsSpace(decoded.rune)) {
      start = std::min(start, i);
      end = i + decoded.length;
    }
    i += decoded.length;
  }
  return start < end ? text.substr(start, end - start) : std::string_view();
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A decimal number with an optional fraction, with errors worded as Go's strconv.ParseFloat words them.
util::Result<double> ParseDecimal(const std::string& text) {
  auto failure = [&](std::string_view reason) {
    return util::Error("strconv.ParseFloat: parsing " + util::Quote(text) + ": " + std::string(reason));
  };
  double number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number, std::chars_format::fixed);
  // An out-of-range number still has valid syntax, so it is let through to the next test; a second
  // point, as in "1.2.3", leaves stop short of the end.
  if (text.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
    return failure("invalid syntax");
  }
  if (error == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large is an error.
    bool at_least_one = text.find_first_of("123456789") < text.find('.');
    // A non-zero digit before the point, or in a text without one, means the number was too large;
    // otherwise it was too small.
    if (at_least_one) return failure("value out of range");
    return 0.0;
  }
  return number;
}

}  // namespace

util::Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t run = 0;
  while (run < text.size() && (util::IsDigit(text[run]) || text[run] == '.' || text[run] == ',')) run++;
  std::string digits;
  for (char c : text.substr(0, run)) {
    // Commas are dropped wherever they stand: "1,024k" is 1024 times 1000.
    if (c != ',') digits += c;
  }
  util::Result<double> number = ParseDecimal(digits);
  if (!number.ok()) return number.error;

  std::string unit_name = AsciiLower(TrimSpace(text.substr(run)));
  const Unit* unit = nullptr;
  // A missing unit matches the empty name, so a bare number counts bytes.
  for (const Unit& candidate : kUnits) {
    if (candidate.name == unit_name) unit = &candidate;
  }
  if (unit == nullptr) return util::Error("unhandled size name: " + unit_name);

  double bytes = number.value * unit->factor;
  // 2^64 is the first whole number uint64_t cannot hold, and casting it would be undefined:
  // "16EiB" is exactly 2^64 and fails.
  if (bytes >= kTwoToThe64) return util::Error("too large: " + std::string(text));
  return static_cast<uint64_t>(bytes);
}

}  // namespace config
