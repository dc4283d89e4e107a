/*
 * Builds a log line by filling a text template from an entry. Format first turns the time into
 * text, by a strftime layout or as RFC 3339, then replaces the placeholders one after another in
 * the same string. Both time forms go through ToLocalTime, so they agree on the zone.
 */
#include "logging/logformat.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace logging::logformat {
namespace {

struct LocalTime {
  std::tm fields{};
  int64_t nanoseconds = 0;
};

LocalTime ToLocalTime(Clock::time_point time) {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  int64_t since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  int64_t seconds = since_epoch / kNanosecondsPerSecond;
  int64_t nanoseconds = since_epoch % kNanosecondsPerSecond;
  // Division truncates toward zero, so half a second before the epoch gives second 0 and
  // -500000000 ns; this makes it second -1 and 500000000 ns.
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    seconds--;
  }
  LocalTime local;
  auto as_time_t = static_cast<std::time_t>(seconds);
  localtime_r(&as_time_t, &local.fields);
  local.nanoseconds = nanoseconds;
  return local;
}

// ".5" for 500 ms; nothing at whole seconds.
std::string Fraction(int64_t nanoseconds) {
  if (nanoseconds == 0) return "";
  // Padding to nine digits keeps the leading zeros: 50 ms is "050000000", which becomes ".05" once
  // the trailing zeros are gone.
  std::string digits = fmt::format("{:09}", nanoseconds);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string DateAndTime(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

// "Z" for UTC, otherwise the local offset as "+05:30".
std::string Zone(long offset_seconds) {
  if (offset_seconds == 0) return "Z";
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off first, so that -12600 becomes 210 minutes and prints as "-03:30".
  long minutes = std::labs(offset_seconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string Rfc3339Nano(Clock::time_point time) {
  LocalTime local = ToLocalTime(time);
  return DateAndTime(local.fields) + Fraction(local.nanoseconds) + Zone(local.fields.tm_gmtoff);
}

std::string Strftime(Clock::time_point time, const std::string& layout) {
  LocalTime local = ToLocalTime(time);
  char buffer[256];
  // A result that does not fit the buffer with its final null gives length 0, and so an empty
  // string.
  size_t length = std::strftime(buffer, sizeof buffer, layout.c_str(), &local.fields);
  return std::string(buffer, length);
}

void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view replacement) {
  size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), replacement);
}

}  // namespace

std::string Formatter::Format(const Entry& entry) {
  std::string line = LogFormat.empty() ? std::string(kDefaultLogFormat) : LogFormat;
  std::string time = TimestampFormat.empty() ? Rfc3339Nano(entry.time) : Strftime(entry.time, TimestampFormat);
  ReplaceFirst(line, "%time%", time);
  ReplaceFirst(line, "%message%", entry.message);
  ReplaceFirst(line, "%levelname%", UpperLevelName(entry.level));
  if (entry.caller) {
    ReplaceFirst(line, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    // Without a caller the brackets and colon go too. Only this exact text matches: a template
    // that arranges the two placeholders differently keeps them.
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  // The place of structured fields, which the service's entries do not carry.
  ReplaceFirst(line, "%extends%", "");
  return line;
}

}  // namespace logging::logformat
