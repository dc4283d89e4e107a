#pragma once

// The process-wide exporter registry: the list of collectors that the metrics path reports,
// handed to the client registry as one single collector without descriptors.

#include <memory>
#include <shared_mutex>
#include <vector>

#include "metrics/metric.h"
#include "metrics/resource_state_collector.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/registry.h"

namespace metrics {

class Registry final : public prom::Collector {
 public:
  // Appends the collector; duplicates are not detected.
  void Register(std::shared_ptr<Metric> metric);
  // The collectors registered so far, in registration order.
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Emits nothing: the client registry then checks only the samples themselves.
  void Describe(const prom::DescSink& sink) const;
  // Collects from each registered collector in turn, outside the lock.
  void Collect(prom::MetricSink& sink) override;

 private:
  std::vector<std::shared_ptr<Metric>> metrics_;
  mutable std::shared_mutex mu_;  // guards metrics_
};

// The one process-wide exporter registry, holding the resource-state collector seeded with the
// sample data. It is made, seeded and filled before main() runs and is never destroyed.
Registry& ExporterRegistry();
// The resource-state collector that the process-wide registry holds.
Prometheus& ExporterCollector();

// Registers the process-wide exporter registry in `registry`.
void RegisterPrometheus(prom::Registry& registry);

}  // namespace metrics
