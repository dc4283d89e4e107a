#pragma once

#include <memory>
#include <string_view>

#include "metrics/resource_state_collector.h"
#include "util/error.h"

namespace exporter {

inline constexpr std::string_view kVersion = ZELQ_VERSION;

// The run sequence: start-up logger, server construction, set-up, serving until a signal or a
// serving error, graceful stop. The service reports and fills `collector`. Returns the serving
// error, if any.
util::Error Run(std::string_view name, std::string_view version,
                std::shared_ptr<metrics::ResourceStateCollector> collector);

}  // namespace exporter
