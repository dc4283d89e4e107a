#include "metrics/resource_state_collector.h"

#include <string>
#include <string_view>
#include <vector>

namespace metrics {
namespace {

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

Prometheus::Prometheus()
    : checkApplyTotal_("zelq_checkapply_total", "Number of CheckApply that have run.",
                       {"kind", "apply", "eventful", "errorful"}),
      pgraphStartTimeSeconds_("zelq_graph_start_time_seconds",
                              "Start time of the current graph since unix epoch in seconds."),
      managedResources_("zelq_resources", "Number of managed resources.", {"kind"}),
      failedResourcesTotal_("zelq_failures_total", "Total of failed resources.", {"kind", "failure"}),
      failedResources_("zelq_failures", "Number of failing resources.", {"kind", "failure"}) {}

std::shared_ptr<Prometheus> NewZelqCollect() { return std::make_shared<Prometheus>(); }

void Prometheus::UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful) {
  std::lock_guard lock(mutex_);
  checkApplyTotal_
      .With({{"kind", std::string(kind)},
             {"apply", std::string(BoolText(apply))},
             {"eventful", std::string(BoolText(eventful))},
             {"errorful", std::string(BoolText(errorful))}})
      .Inc();
}

void Prometheus::UpdateManagedResources(std::string_view kind, int64_t count) {
  std::lock_guard lock(mutex_);
  managedResources_.WithLabelValues({kind}).Set(static_cast<double>(count));
}

util::Error Prometheus::UpdateState(std::string_view name, std::string_view kind, ResState state) {
  {
    std::lock_guard lock(mutex_);
    resourcesState_.Set(name, kind, state);
  }
  if (state == 0) return {};
  if (state != 1 && state != 2) return util::Error("state should be soft or hard failure");
  failedResourcesTotal_.WithLabelValues({kind, state == 1 ? "soft" : "hard"}).Inc();
  return {};
}

void Prometheus::Describe(const prom::DescSink& sink) const {
  sink(checkApplyTotal_.desc());
  sink(pgraphStartTimeSeconds_.desc());
  sink(managedResources_.desc());
  sink(failedResourcesTotal_.desc());
  sink(failedResources_.desc());
}

void Prometheus::Collect(prom::MetricSink& sink) {
  std::lock_guard lock(mutex_);
  pgraphStartTimeSeconds_.SetToCurrentTime();
  std::vector<StateTable::KindCounts> counts = resourcesState_.CountPerKind();
  updateManagedResources(counts);
  updateFailingGauge(counts);
  checkApplyTotal_.Collect(sink);
  pgraphStartTimeSeconds_.Collect(sink);
  managedResources_.Collect(sink);
  failedResourcesTotal_.Collect(sink);
  failedResources_.Collect(sink);
}

void Prometheus::updateManagedResources(const std::vector<StateTable::KindCounts>& counts) {
  for (size_t kind = 0; kind < counts.size(); kind++) {
    if (counts[kind].resources == 0) continue;
    managedResources_.WithLabelValues({resourcesState_.KindName(kind)})
        .Set(static_cast<double>(counts[kind].resources));
  }
}

void Prometheus::updateFailingGauge(const std::vector<StateTable::KindCounts>& counts) {
  for (size_t kind = 0; kind < counts.size(); kind++) {
    const std::string& name = resourcesState_.KindName(kind);
    if (counts[kind].soft > 0)
      failedResources_.WithLabelValues({name, "soft"}).Set(static_cast<double>(counts[kind].soft));
    if (counts[kind].hard > 0)
      failedResources_.WithLabelValues({name, "hard"}).Set(static_cast<double>(counts[kind].hard));
  }
}

}  // namespace metrics
