/*
 * Holds the one limiter that callers share, made on first use.
 */
#include "live/refused_lines.h"

namespace live {

logging::LimitedLines& RefusedLines() {
  static logging::LimitedLines lines("refused live-feed lines", logging::Level::kWarning);
  return lines;
}

}  // namespace live
