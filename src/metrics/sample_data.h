#pragma once

#include <memory>

#include "metrics/resource_state_collector.h"

namespace metrics {

// A new collector filled with the service's fixed sample values.
std::shared_ptr<ResourceStateCollector> NewSampleCollector();

}  // namespace metrics
