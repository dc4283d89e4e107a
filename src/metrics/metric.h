#pragma once

#include "prom/collector.h"

namespace metrics {

// What the exporter registry holds: a source of series, read at every scrape.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::MetricSink& sink) = 0;
};

}  // namespace metrics
