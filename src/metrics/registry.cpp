#include "metrics/registry.h"

#include <mutex>
#include <utility>

#include "metrics/sample_data.h"

namespace metrics {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Describe(const prom::DescSink&) const {}

void Registry::Collect(prom::MetricSink& sink) {
  for (const std::shared_ptr<Metric>& metric : GetMetrics()) metric->Collect(sink);
}

namespace {
// Deliberately never destroyed, as the registry below: a scrape may still be running while the process exits.
const std::shared_ptr<Prometheus>& ProcessCollector() {
  static const std::shared_ptr<Prometheus>& collector = *new std::shared_ptr<Prometheus>(NewSampleCollector());
  return collector;
}
}  // namespace

Registry& ExporterRegistry() {
  // Deliberately never destroyed: a scrape may still be running while the process exits.
  static Registry& registry = []() -> Registry& {
    Registry& made = *std::make_unique<Registry>().release();
    made.Register(ProcessCollector());
    return made;
  }();
  return registry;
}

Prometheus& ExporterCollector() { return *ProcessCollector(); }

namespace {
// Makes and seeds the registry during static initialisation, as the collector's counters count
// from process start. The server's reference to RegisterPrometheus keeps this file in the binary.
[[maybe_unused]] const Registry& kExporterRegistryAtStart = ExporterRegistry();
}  // namespace

void RegisterPrometheus(prom::Registry& registry) { registry.Register(ExporterRegistry()); }

}  // namespace metrics
