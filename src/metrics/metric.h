#pragma once

#include "prom/collector.h"

namespace metrics {

// A source of series, read at every scrape: the client library's collector interface.
using Metric = prom::Collector;

}  // namespace metrics
