#pragma once

// Lines that a feeder made the feed refuse, over the socket or POST /events, are logged at warning
// as one kind of line, a few a second at most: a feeder can send any number of bad lines.
//
//   if (live::RefusedLines().Allow()) logging::Warnf("Live feed: ...", ...);

#include "logging/limited.h"

namespace live {

logging::LimitedLines& RefusedLines();

}  // namespace live
