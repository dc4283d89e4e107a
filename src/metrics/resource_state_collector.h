#pragma once

// The resource-state collector: check-and-apply runs per kind and outcome, managed resources per
// kind, failures counted and failing now per kind and severity, and the graph start time. Two
// families are derived from the per-resource state table at every scrape.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "metrics/metric.h"
#include "metrics/state_table.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/gauge.h"
#include "prom/metric_vec.h"
#include "util/error.h"

namespace metrics {

class Prometheus final : public Metric {
 public:
  Prometheus();

  void UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful);
  // Sets the kind's managed-resource count; each scrape replaces it by the table's count when the
  // kind has table entries.
  void UpdateManagedResources(std::string_view kind, int64_t count);
  // Records the resource's state and counts a failure for states 1 and 2. Any other state is
  // recorded too, but returns an error.
  util::Error UpdateState(std::string_view name, std::string_view kind, ResState state);

  void Describe(const prom::DescSink& sink) const;
  void Collect(prom::MetricSink& sink) override;

 private:
  friend std::shared_ptr<Prometheus> NewSampleCollector();

  // Both run with mutex_ held and set series from the table's counts; they never zero a series.
  void updateManagedResources(const std::vector<StateTable::KindCounts>& counts);
  void updateFailingGauge(const std::vector<StateTable::KindCounts>& counts);

  prom::CounterVec checkApplyTotal_;
  prom::Gauge pgraphStartTimeSeconds_;
  prom::GaugeVec managedResources_;
  prom::CounterVec failedResourcesTotal_;
  prom::GaugeVec failedResources_;
  StateTable resourcesState_;
  std::mutex mutex_;  // guards resourcesState_; serialises the updates and Collect
};

std::shared_ptr<Prometheus> NewZelqCollect();

}  // namespace metrics
