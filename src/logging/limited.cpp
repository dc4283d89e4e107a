/*
 * Asks the budget about each line and reports the refused ones when the next is let through.
 */
#include "logging/limited.h"

#include "util/goformat.h"

namespace logging {

bool LimitedLines::Allow(std::source_location where) {
  // A disabled level returns first, so hidden lines use up no budget.
  if (!Default().Enabled(level_)) return false;
  LineBudget::Decision decision = budget_.Take(LineBudget::Clock::now());
  if (decision.left_out_before > 0) {
    Default().Log(level_, where,
                  util::Sprintf("%d log lines of %s were left out (at most %d a second are written)",
                                decision.left_out_before, kind_, kLinesPerSecond));
  }
  return decision.allowed;
}

}  // namespace logging
