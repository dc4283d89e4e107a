/*
 * Writes strings, durations, floating-point numbers and system errors as text, and reads durations
 * back. Quote goes through its input one code point at a time and keeps it, or writes a short or a
 * hexadecimal escape. FormatDuration fills a fixed buffer from the end, smallest unit first, while
 * ParseDuration adds up pairs of number and unit as unsigned nanoseconds and applies the sign
 * last. The functions share constant tables but no changing state.
 */
#include "util/gotext.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/ascii.h"
#include "util/utf8.h"

namespace util {
namespace {

const char kHexDigits[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  // The highest digit comes first: four digits use the shifts 12, 8, 4 and 0, so 0xAD is written
  // as 00ad.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

struct RuneRange {
  uint32_t first;
  uint32_t last;
};

// Non-ASCII code points that Go's quoting escapes: controls, every space but U+0020, line and
// paragraph separators, format characters, private use, non-characters and the wholly unassigned
// planes. Unassigned code points scattered inside assigned blocks are not listed.
constexpr RuneRange kNotPrintable[] = {
    {0x0080, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

// Characters that Go's quoting keeps as they are: graphic characters and the plain space.
bool IsPrintable(uint32_t rune) {
  // ASCII is settled here, since the table starts at 0x80.
  if (rune < 0x80) return rune >= 0x20 && rune != 0x7F;
  if ((rune & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
  for (const RuneRange& range : kNotPrintable) {
    if (rune >= range.first && rune <= range.last) return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    DecodedRune decoded = DecodeRune(text.substr(i));
    if (!decoded.valid) {
      // Escapes and skips a single byte, so that decoding resumes at the very next one and a valid
      // sequence after a stray byte is still recognised.
      AppendHexEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    uint32_t rune = decoded.rune;
    std::string_view bytes = text.substr(i, decoded.length);
    i += decoded.length;
    // The quote and the backslash are printable, so they must be caught before the IsPrintable
    // test. Each continue goes on with the while loop, past the general choice below.
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(rune)) {
      out += bytes;
    } else if (rune < 0x80) {
      AppendHexEscape(out, 'x', rune, 2);
    } else if (rune < 0x10000) {
      AppendHexEscape(out, 'u', rune, 4);
    } else {
      AppendHexEscape(out, 'U', rune, 8);
    }
  }
  out += '"';
  return out;
}

std::string QuotePrefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return Quote(text);
  // The text is longer than max_bytes here, so text[cut] exists: it is the first byte left out.
  // With a limit of 2, the bytes 61 C3 A9 are cut back to 61, because A9 continues the sequence
  // that C3 starts.
  size_t cut = max_bytes;
  // Steps back over continuation bytes (10xxxxxx) to the start of the sequence that was split.
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; back++) cut--;
  return Quote(text.substr(0, cut)) + "...";
}

namespace {

// Builds a text from its end towards its start, as a duration's text is naturally produced.
class BackwardText {
 public:
  void Prepend(std::string_view text) {
    start_ -= text.size();
    text.copy(buffer_ + start_, text.size());
  }
  void PrependDigit(uint64_t digit) { buffer_[--start_] = static_cast<char>('0' + digit); }
  void PrependInteger(uint64_t v) {
    // Runs at least once, so that zero is written as "0", as "1h0m0s" needs.
    do {
      PrependDigit(v % 10);
      v /= 10;
    } while (v > 0);
  }
  // Prepends the fraction of v / 10^precision without trailing zeros, and its point when it is
  // not zero; returns the integer part.
  uint64_t PrependFraction(uint64_t v, int precision) {
    bool print = false;
    for (int i = 0; i < precision; i++) {
      uint64_t digit = v % 10;
      // Turns true at the first non-zero digit from the right and stays so: 1050 with precision 3
      // skips the last 0, writes ".05" and returns 1.
      print = print || digit != 0;
      if (print) PrependDigit(digit);
      v /= 10;
    }
    if (print) Prepend(".");
    return v;
  }
  std::string Text() const { return std::string(buffer_ + start_, sizeof buffer_ - start_); }

 private:
  // Prepend does not check for room. The longest duration, "-2562047h47m16.854775808s", takes 25
  // bytes.
  char buffer_[40];
  size_t start_ = sizeof buffer_;
};

}  // namespace

std::string FormatDuration(Duration d) {
  bool negative = d.ns < 0;
  // Negated as an unsigned number, because the magnitude of the smallest int64_t does not fit in
  // an int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(d.ns) : static_cast<uint64_t>(d.ns);
  if (u == 0) return "0s";
  BackwardText text;
  if (u < static_cast<uint64_t>(kSecond)) {
    // Below a second the unit shrinks: "1.5ms", "2µs", "3ns".
    int precision = 6;
    std::string_view unit = "ms";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      precision = 0;
      unit = "ns";
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      precision = 3;
      unit = "\u00B5s";
    }
    text.Prepend(unit);
    // The inner call must run first, as it writes the digits to the right: 1500 ns with precision
    // 3 gives ".5", then 1, for "1.5µs".
    text.PrependInteger(text.PrependFraction(u, precision));
  } else {
    text.Prepend("s");
    // From here on u counts whole seconds, then minutes, then hours. 5400 seconds leave 0 seconds
    // and 90 minutes, which leave 30 minutes and 1 hour: "1h30m0s".
    u = text.PrependFraction(u, 9);
    text.PrependInteger(u % 60);
    u /= 60;
    if (u > 0) {
      text.Prepend("m");
      text.PrependInteger(u % 60);
      u /= 60;
      if (u > 0) {
        text.Prepend("h");
        text.PrependInteger(u);
      }
    }
  }
  if (negative) text.Prepend("-");
  return text.Text();
}

namespace {

// The magnitude of the smallest int64_t. A positive duration may reach only one less, which
// ParseDuration checks at its end.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};
// The micro sign U+00B5 and the Greek letter U+03BC look alike, so both spellings are listed.
constexpr Unit kUnits[] = {
    {"ns", 1},       {"us", 1000},      {"\u00B5s", 1000},  {"\u03BCs", 1000},
    {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000}, {"h", 3600000000000},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  // Parsing consumes text from the front, while the error messages quote the whole input, sign
  // included.
  const std::string_view original = text;
  auto invalid = [&] { return Error("time: invalid duration " + Quote(original)); };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Zero is the one number that needs no unit; "+0" and "-0" get here as well.
  if (text == "0") return Duration{0};
  if (text.empty()) return invalid();
  uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return invalid();
    uint64_t whole = 0;
    // A remaining length, not a position: if it is unchanged after the loop, there were no digits
    // before the point.
    size_t start = text.size();
    while (!text.empty() && IsDigit(text[0])) {
      // Tested before multiplying, so that the product plus a digit still fits in 64 bits and the
      // exact limit can be tested afterwards.
      if (whole > kMaxMagnitude / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(text[0] - '0');
      if (whole > kMaxMagnitude) return invalid();
      text.remove_prefix(1);
    }
    bool has_whole = start != text.size();
    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      size_t fraction_start = text.size();
      bool overflow = false;
      while (!text.empty() && IsDigit(text[0])) {
        auto digit = static_cast<uint64_t>(text[0] - '0');
        text.remove_prefix(1);
        // Digits beyond what fits are consumed but not counted, so a very long fraction loses
        // precision instead of failing.
        if (overflow) continue;
        if (fraction > (kMaxMagnitude - 1) / 10 || fraction * 10 + digit > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        fraction = fraction * 10 + digit;
        scale *= 10;
      }
      has_fraction = fraction_start != text.size();
    }
    if (!has_whole && !has_fraction) return invalid();
    // The unit reaches to the next digit or point, so "1h30m" yields "h" and then "m", and a blank
    // after a unit makes it unknown.
    size_t unit_length = 0;
    while (unit_length < text.size() && text[unit_length] != '.' && !IsDigit(text[unit_length])) unit_length++;
    if (unit_length == 0) return Error("time: missing unit in duration " + Quote(original));
    std::string_view unit_name = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(original));
    }
    // Compares by division, because the product itself could wrap around.
    if (whole > kMaxMagnitude / unit->nanoseconds) return invalid();
    whole *= unit->nanoseconds;
    if (fraction > 0) {
      // For "1.5h" fraction is 5 and scale is 10, which adds half of 3600000000000. The cast drops
      // parts of a nanosecond, so "1.5ns" becomes 1 ns.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit->nanoseconds) / scale));
      if (whole > kMaxMagnitude) return invalid();
    }
    total += whole;
    if (total > kMaxMagnitude) return invalid();
  }
  // A total of exactly 2^63 is allowed here and becomes the smallest int64_t.
  if (negative) return Duration{static_cast<int64_t>(0 - total)};
  if (total > kMaxMagnitude - 1) return invalid();
  return Duration{static_cast<int64_t>(total)};
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // Without a precision, to_chars picks the fewest digits that read back to the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  size_t e = scientific.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is skipped.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  if (exponent < -4 || exponent >= 6) return std::string(scientific);

  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') out += '-';
    else if (c != '.') digits += c;
  }
  // 1234.5 arrives as "1.2345e+03": digits "12345" and point 4 give "1234.5". 1500 has digits "15"
  // and point 4, so two zeros follow; 0.05 has digit "5" and point -1, so one zero goes before it.
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
  } else if (point >= count) {
    out.append(digits).append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point)).append(".").append(digits, static_cast<size_t>(point));
  }
  return out;
}

std::string ErrnoText(int error_number) {
  char buffer[256];
  // This is the GNU strerror_r, which returns the text and may leave the buffer unused, so only
  // the returned pointer counts.
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  // tolower takes the value of an unsigned char; a negative char would be undefined behaviour.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Takes the number as a parameter, since building the text could change errno.
Error PathError(std::string_view op, std::string_view path, int error_number) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(error_number));
  return Error(std::move(text));
}

}  // namespace util
