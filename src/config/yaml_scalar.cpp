#include "config/yaml_scalar.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "util/ascii.h"

namespace config {
namespace {

using Kind = ScalarValue::Kind;

bool OneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

ScalarValue Scalar(Kind kind, std::string tag) {
  ScalarValue value;
  value.kind = kind;
  value.tag = std::move(tag);
  return value;
}

ScalarValue Bool(bool boolean) {
  ScalarValue value = Scalar(Kind::kBool, "!!bool");
  value.boolean = boolean;
  return value;
}

ScalarValue Float(std::optional<int64_t> truncated = std::nullopt) {
  ScalarValue value = Scalar(Kind::kFloat, "!!float");
  value.integer = truncated;
  return value;
}

ScalarValue Text() { return Scalar(Kind::kText, "!!str"); }

// A cursor over the text of a scalar.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }
  bool Peek(char c) const { return !rest_.empty() && rest_[0] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // Reads between `min` and `max` decimal digits.
  bool Number(size_t min, size_t max, int& value) {
    size_t count = 0;
    value = 0;
    while (count < max && count < rest_.size() && util::IsDigit(rest_[count]))
      value = value * 10 + (rest_[count++] - '0');
    rest_.remove_prefix(count);
    return count >= min;
  }
  size_t SkipDigits() {
    size_t count = 0;
    while (count < rest_.size() && util::IsDigit(rest_[count])) count++;
    rest_.remove_prefix(count);
    return count;
  }
  bool DigitFollows() const { return rest_.size() >= 2 && util::IsDigit(rest_[1]); }

 private:
  std::string_view rest_;
};

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2001-12-14", "2001-12-14T21:59:43.10Z", "2001-12-14t21:59:43+05:00", "2001-12-14 21:59:43.10";
// months, days and hours may have one digit.
bool IsTimestamp(std::string_view text) {
  Cursor at(text);
  int year = 0, month = 0, day = 0;
  if (!at.Number(4, 4, year) || !at.Take('-') || !at.Number(1, 2, month) || !at.Take('-') || !at.Number(1, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return false;
  if (at.AtEnd()) return true;

  bool zoned = at.Take('T') || at.Take('t');
  if (!zoned && !at.Take(' ')) return false;
  int hour = 0, minute = 0, second = 0;
  if (!at.Number(1, 2, hour) || !at.Take(':') || !at.Number(1, 2, minute) || !at.Take(':') ||
      !at.Number(1, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  if ((at.Peek('.') || at.Peek(',')) && at.DigitFollows()) {
    at.Take(at.Peek('.') ? '.' : ',');
    if (at.SkipDigits() > 9) return false;
  }
  if (zoned && !at.Take('Z')) {
    int zone_hours = 0, zone_minutes = 0;
    if (!(at.Take('+') || at.Take('-')) || !at.Number(2, 2, zone_hours) || !at.Take(':') ||
        !at.Number(2, 2, zone_minutes)) {
      return false;
    }
  }
  return at.AtEnd();
}

// The signed value of `magnitude` when it lies in the int64 range.
std::optional<int64_t> ToInt64(bool negative, uint64_t magnitude) {
  constexpr uint64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
  if (magnitude > kMaxInt64 + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// An integer with an optional sign and a "0x", "0o", "0b" or leading "0" (octal) prefix.
std::optional<ScalarValue> ParseInteger(std::string_view text) {
  bool has_sign = !text.empty() && (text[0] == '+' || text[0] == '-');
  bool negative = has_sign && text[0] == '-';
  if (has_sign) text.remove_prefix(1);
  int base = 10;
  if (text.size() >= 3 && text[0] == '0' && std::string_view("xXoObB").find(text[1]) != std::string_view::npos) {
    base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;

  // Beyond int64 only unsigned numbers are integers still; a signed one falls to the float syntax.
  std::optional<int64_t> integer = ToInt64(negative, magnitude);
  if (!integer && has_sign) return std::nullopt;
  ScalarValue value = Scalar(Kind::kInt, "!!int");
  value.integer = integer;
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool HasFloatSyntax(std::string_view text) {
  Cursor at(text);
  if (!at.Take('+')) at.Take('-');
  if (at.Take('.')) {
    if (at.SkipDigits() == 0) return false;
  } else {
    if (at.SkipDigits() == 0) return false;
    if (at.Take('.')) at.SkipDigits();
  }
  if (at.Take('e') || at.Take('E')) {
    if (!at.Take('+')) at.Take('-');
    if (at.SkipDigits() == 0) return false;
  }
  return at.AtEnd();
}

// A number in the float syntax truncated toward zero, worked out on its decimal digits so that no
// rounding to a double moves it across the int64 range or changes its last digits.
std::optional<int64_t> TruncateToInt64(std::string_view text) {
  bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  std::string digits;  // integer and fraction digits without leading zeros
  int64_t point = 0;   // how many of `digits` stand before the decimal point
  size_t at = 0;
  bool in_fraction = false;
  for (; at < text.size() && (util::IsDigit(text[at]) || text[at] == '.'); at++) {
    if (text[at] == '.') {
      in_fraction = true;
    } else if (digits.empty() && text[at] == '0') {
      if (in_fraction) point--;
    } else {
      digits += text[at];
      if (!in_fraction) point++;
    }
  }
  if (at < text.size()) {  // the exponent, capped far beyond where it matters
    std::string_view exponent = text.substr(at + 1);
    bool exponent_negative = exponent[0] == '-';
    if (exponent[0] == '-' || exponent[0] == '+') exponent.remove_prefix(1);
    int64_t shift = 0;
    for (char c : exponent) shift = std::min<int64_t>(shift * 10 + (c - '0'), 1'000'000);
    point += exponent_negative ? -shift : shift;
  }
  if (digits.empty() || point <= 0) return 0;
  if (point > std::numeric_limits<uint64_t>::digits10) return std::nullopt;  // 10^19 or more
  uint64_t magnitude = 0;
  for (int64_t i = 0; i < point; i++) {
    magnitude = magnitude * 10 + (i < static_cast<int64_t>(digits.size()) ? digits[i] - '0' : 0);
  }
  return ToInt64(negative, magnitude);
}

// A number in the float syntax that a double can hold; a number too large to hold is text.
std::optional<ScalarValue> ParseFloat(const std::string& text) {
  if (!HasFloatSyntax(text)) return std::nullopt;
  errno = 0;
  double number = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(number)) return std::nullopt;
  return Float(TruncateToInt64(text));
}

ScalarValue ResolvePlain(std::string_view text) {
  if (OneOf(text, {"", "~", "null", "Null", "NULL"})) return Scalar(Kind::kNull, "!!null");
  if (OneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return Bool(true);
  }
  if (OneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return Bool(false);
  }
  if (OneOf(text,
            {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"})) {
    return Float();
  }

  if (text[0] == '.') return ParseFloat(std::string(text)).value_or(Text());
  if (!util::IsDigit(text[0]) && text[0] != '+' && text[0] != '-') return Text();
  if (IsTimestamp(text)) return Scalar(Kind::kTimestamp, "!!timestamp");
  std::string digits;  // "_" separates digit groups
  for (char c : text) {
    if (c != '_') digits += c;
  }
  if (auto integer = ParseInteger(digits)) return *integer;
  return ParseFloat(digits).value_or(Text());
}

bool TagAccepts(std::string_view tag, Kind kind) {
  return (tag == "!!null" && kind == Kind::kNull) || (tag == "!!bool" && kind == Kind::kBool) ||
         (tag == "!!int" && kind == Kind::kInt) || (tag == "!!float" && kind == Kind::kFloat) ||
         (tag == "!!timestamp" && kind == Kind::kTimestamp);
}

}  // namespace

ScalarValue ResolveScalar(const YamlNode& scalar) {
  if (scalar.tag.empty()) return scalar.plain ? ResolvePlain(scalar.value) : Text();

  // An explicit core tag holds when the text reads as that kind; otherwise, like any other
  // tag, it marks a text.
  ScalarValue value = ResolvePlain(scalar.value);
  if (scalar.tag == "!!float" && value.kind == Kind::kInt) value.kind = Kind::kFloat;
  if (!TagAccepts(scalar.tag, value.kind)) value = Text();
  value.tag = scalar.tag;
  return value;
}

}  // namespace config
