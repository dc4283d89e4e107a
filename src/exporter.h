#pragma once

#include <string_view>

#include "util/error.h"

namespace exporter {

inline constexpr std::string_view kVersion = ZELQ_VERSION;

// The run sequence: start-up logger, server construction, set-up, serving until a signal or a
// serving error, graceful stop. Returns the serving error, if any.
util::Error Run(std::string_view name, std::string_view version);

}  // namespace exporter
