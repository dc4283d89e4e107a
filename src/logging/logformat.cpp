#include "logging/logformat.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <optional>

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
  std::string digits = fmt::format("{:09}", nanoseconds);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string DateAndTime(const std::tm& t, char separator) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, separator,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

// The local offset as sign, hours and minutes, joined by `separator`.
std::string Offset(long offset_seconds, std::string_view separator) {
  char sign = offset_seconds < 0 ? '-' : '+';
  long minutes = std::labs(offset_seconds) / 60;
  return fmt::format("{}{:02}{}{:02}", sign, minutes / 60, separator, minutes % 60);
}

std::string Rfc3339Nano(Clock::time_point time) {
  LocalTime local = ToLocalTime(time);
  std::string zone = local.fields.tm_gmtoff == 0 ? "Z" : Offset(local.fields.tm_gmtoff, ":");
  return DateAndTime(local.fields, 'T') + Fraction(local.nanoseconds) + zone;
}

std::string Strftime(Clock::time_point time, const std::string& layout) {
  LocalTime local = ToLocalTime(time);
  char buffer[256];
  size_t length = std::strftime(buffer, sizeof buffer, layout.c_str(), &local.fields);
  return std::string(buffer, length);
}

// "2024-05-01 10:00:00.5 +0200 CEST", the usual text form of a time value.
std::string TimeValueText(Clock::time_point time) {
  LocalTime local = ToLocalTime(time);
  const char* zone_name = local.fields.tm_zone != nullptr ? local.fields.tm_zone : "";
  return DateAndTime(local.fields, ' ') + Fraction(local.nanoseconds) + " " + Offset(local.fields.tm_gmtoff, "") +
         " " + zone_name;
}

// The text of a field value, or nothing for a kind that the line leaves out.
std::optional<std::string> FieldText(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* time = std::get_if<Clock::time_point>(&value)) return TimeValueText(*time);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::nullopt;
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
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const auto& [key, value] : entry.fields) {
    if (std::optional<std::string> text = FieldText(value)) {
      ReplaceFirst(line, "%extends%", key + "=" + *text + " %extends%");
    }
  }
  ReplaceFirst(line, "%extends%", "");
  return line;
}

}  // namespace logging::logformat
