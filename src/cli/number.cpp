/*
 * Turns text into an integer by way of a double, in three steps: a grammar check, strtod, and a
 * truncation that saturates. The grammar check has to come first, because strtod also takes
 * leading blanks, hexadecimal and a valid prefix of a longer text. Going through a double means
 * that integers above 2^53 can lose their low digits.
 */
#include "cli/number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "util/ascii.h"
#include "util/gotext.h"

namespace cli {
namespace {

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

size_t SkipDigits(std::string_view text, size_t at) {
  while (at < text.size() && util::IsDigit(text[at])) at++;
  return at;
}

// [+-] digits [. digits] [(e|E) [+-] digits], with at least one digit before the exponent.
bool IsDecimalNumber(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
  size_t start = at;
  at = SkipDigits(text, at);
  size_t digits = at - start;
  if (at < text.size() && text[at] == '.') {
    size_t fraction_start = ++at;
    at = SkipDigits(text, at);
    digits += at - fraction_start;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    at++;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
    size_t exponent_start = at;
    at = SkipDigits(text, at);
    if (at == exponent_start) return false;
  }
  return at == text.size();
}

// One sign is allowed before infinity but none before NaN: "-inf" passes, "+nan" fails.
bool IsSpecialValue(std::string_view text) {
  if (EqualsIgnoringCase(text, "nan")) return true;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return EqualsIgnoringCase(text, "inf") || EqualsIgnoringCase(text, "infinity");
}

int64_t TruncateSaturating(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) return 0;
  // 2^63 itself does not fit in int64_t but -2^63 does, hence >= here and < below; casting a
  // double outside the range is undefined behaviour.
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

util::Result<int64_t> ParseTruncatedInteger(std::string_view text) {
  auto failure = [&](std::string_view reason) {
    return util::Error("strconv.ParseFloat: parsing " + util::Quote(text) + ": " + std::string(reason));
  };
  if (!IsDecimalNumber(text) && !IsSpecialValue(text)) return failure("invalid syntax");
  // The syntax is checked above; strtod then reads "." as the decimal point in the C locale, which
  // the service never changes.
  std::string terminated(text);
  errno = 0;
  double value = std::strtod(terminated.c_str(), nullptr);
  // strtod can set ERANGE for underflow too, so the infinity test lets "1e-400" become 0 while
  // "1e400" fails. A written "inf" sets no ERANGE and saturates.
  if (errno == ERANGE && std::isinf(value)) return failure("value out of range");
  return TruncateSaturating(value);
}

}  // namespace cli
