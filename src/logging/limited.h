#pragma once

// A limit on log lines that clients can cause at will (a refused request, a failed handshake), so
// that a flood of them cannot wash the log history away or fill the disk. Each kind of line gets a
// few lines a second; the first line let through after some were left out is preceded by one that
// says how many.
//
//   static logging::LimitedLines unauthorized("unauthorized requests", logging::Level::kWarning);
//   if (unauthorized.Allow()) logging::Warnf("Unauthorized request for %s", ...);

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/line_budget.h"
#include "logging/logger.h"

namespace logging {

class LimitedLines {
 public:
  static constexpr int64_t kLinesPerSecond = 5;

  // `kind` names the lines in the report of those left out; `level` is theirs.
  LimitedLines(std::string_view kind, Level level)
      : kind_(kind), level_(level), budget_(kLinesPerSecond, std::chrono::seconds(1)) {}

  // True when the next line of this kind may be written; logs the count of those left out first.
  bool Allow(std::source_location where = std::source_location::current());

 private:
  const std::string kind_;
  const Level level_;
  LineBudget budget_;
};

}  // namespace logging
