#pragma once

// Set-up of the process-wide logger for its two phases, and the one text that goes both to
// standard output and to the log.

#include <memory>
#include <string>
#include <string_view>

#include "logging/file_rotator.h"
#include "util/goformat.h"

namespace logging {

// The start-up phase: threshold info, the start-up text form on the current output (standard
// error), no callers.
void InitDefaultLog();

// The log file phase when `rotator` is given: callers on, the log line form, the rotator as output.
// `level` is "debug", "info" or "warn" in any case; anything else gives warning and two warnings in
// the log.
void Init(std::shared_ptr<FileRotator> rotator, std::string_view level);

namespace detail {
void LogOutput(const std::string& text);
}

// Writes the filled-in format to standard output, adding no line end, and logs it at info.
template <class... A>
void LogOutput(util::FormatString<A...> format, const A&... args) {
  detail::LogOutput(util::Sprintf(format, args...));
}

}  // namespace logging
