#pragma once

#include "metrics/resource_state_collector.h"

namespace bench {

// Adds `count` resources to the collector, spread over count / 100 kinds (at least one) named
// "K0", "K1", ...: every check-and-apply outcome once per kind, and resource "r<i>" of kind
// "K<i mod kinds>" in state i mod 3. A count of 0 adds nothing.
void SeedBenchmarkResources(metrics::ResourceStateCollector& collector, int count);

}  // namespace bench
