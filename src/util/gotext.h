#pragma once

// Texts in the forms that operators and tools already know from Go programs: quoted strings,
// durations, floating-point numbers and system error messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// A signed count of nanoseconds.
struct Duration {
  int64_t ns = 0;
  friend bool operator==(Duration, Duration) = default;
};

constexpr int64_t kNanosecond = 1;
constexpr int64_t kMicrosecond = 1000 * kNanosecond;
constexpr int64_t kMillisecond = 1000 * kMicrosecond;
constexpr int64_t kSecond = 1000 * kMillisecond;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

// A double-quoted string with backslash escapes; printable characters, non-ASCII included, stay as
// they are, and bytes that are not valid UTF-8 become \x escapes.
std::string Quote(std::string_view text);
// Quote of at most the first `max_bytes` of `text`, cut before a UTF-8 sequence that would not fit,
// with "..." after the closing quote when something was cut off. For text that a client sent.
std::string QuotePrefix(std::string_view text, size_t max_bytes);

// "1h30m0s", "500ms", "1.5µs", "0s".
std::string FormatDuration(Duration d);

// "1s", "-1.5h", "1h30m", "300ms", "0"; units ns, us (µs, μs), ms, s, m, h.
Result<Duration> ParseDuration(std::string_view text);

// Shortest text that reads back to the same double; exponent form ("1.5e+09") when the decimal
// exponent is below -4 or at least 6; "NaN", "+Inf", "-Inf".
std::string FormatFloat(double value);

// The system's message for an error number, with a lower-case first letter ("no such file or directory").
std::string ErrnoText(int error_number);

// "OP PATH: MESSAGE" for a failed file operation, as in "open /x: permission denied".
Error PathError(std::string_view op, std::string_view path, int error_number);

}  // namespace util
