#pragma once

// The log line form of the log file, for instance
//   [INFO] 2024-05-01T10:00:00.5+02:00  [/src/server/server.cpp:42]:  Server is running on 0.0.0.0:9098

#include <string>
#include <string_view>

#include "logging/logger.h"

namespace logging::logformat {

inline constexpr std::string_view kDefaultLogFormat =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

class Formatter : public logging::Formatter {
 public:
  // A strftime(3) layout, applied in local time; empty selects RFC 3339 with nanoseconds.
  std::string TimestampFormat;
  // The line template; empty selects kDefaultLogFormat.
  std::string LogFormat;

  // Fills the template's placeholders, each once, in a fixed order: time, message, level, caller,
  // and removes "%extends%". Text that a message brings along is therefore never taken for a
  // placeholder.
  std::string Format(const Entry& entry) override;
};

}  // namespace logging::logformat
