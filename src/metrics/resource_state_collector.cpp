#include "metrics/resource_state_collector.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {
namespace {

std::string_view BoolText(bool value) { return value ? "true" : "false"; }
std::string_view FailureText(ResState failure) { return failure == 1 ? "soft" : "hard"; }

double SecondsNow() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(prom::Clock::now().time_since_epoch());
  return static_cast<double>(since_epoch.count()) / 1e9;
}

// Hands each series of a family to `visit(label_values, value)`.
template <class Visit>
class SeriesVisitor final : public prom::MetricSink {
 public:
  explicit SeriesVisitor(Visit visit) : visit_(std::move(visit)) {}
  void Add(const prom::Sample& sample) override { visit_(sample.label_values, sample.value.value_or(0)); }
  void AddError(const prom::Desc&, util::Error) override {}  // a family of the collector never reports one

 private:
  Visit visit_;
};

template <class Family, class Visit>
void VisitSeries(const Family& family, Visit visit) {
  SeriesVisitor<Visit> visitor(std::move(visit));
  family.Collect(visitor);
}

}  // namespace

Prometheus::Prometheus()
    : checkApplyTotal_("zelq_checkapply_total", "Number of CheckApply that have run.",
                       {"kind", "apply", "eventful", "errorful"}),
      pgraphStartTimeSeconds_("zelq_graph_start_time_seconds",
                              "Start time of the current graph since unix epoch in seconds."),
      managedResources_("zelq_resources", "Number of managed resources.", {"kind"}),
      failedResourcesTotal_("zelq_failures_total", "Total of failed resources.", {"kind", "failure"}),
      failedResources_("zelq_failures", "Number of failing resources.", {"kind", "failure"}),
      created_seconds_(SecondsNow()),
      graph_start_(created_seconds_) {}

std::shared_ptr<Prometheus> NewZelqCollect() { return std::make_shared<Prometheus>(); }

void Prometheus::UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, int64_t count) {
  addCheckApplyTotal(kind, apply, eventful, errorful, static_cast<double>(count));
}

void Prometheus::addCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double amount) {
  {
    std::lock_guard lock(mutex_);
    noteKind(kind);
    checkApplyTotal_.WithLabelValues({kind, BoolText(apply), BoolText(eventful), BoolText(errorful)}).Add(amount);
  }
  changed();
}

void Prometheus::UpdateManagedResources(std::string_view kind, int64_t count) {
  {
    std::lock_guard lock(mutex_);
    noteKind(kind);
    managedResources_.WithLabelValues({kind}).Set(static_cast<double>(count));
  }
  changed();
}

util::Error Prometheus::UpdateState(std::string_view name, std::string_view kind, ResState state) {
  {
    std::lock_guard lock(mutex_);
    noteKind(kind);
    resourcesState_.Set(name, kind, state);
  }
  util::Error error;
  if (state == 1 || state == 2) {
    failedResourcesTotal_.WithLabelValues({kind, FailureText(state)}).Inc();
  } else if (state != 0) {
    error = util::Error("state should be soft or hard failure");
  }
  changed();
  return error;
}

void Prometheus::RemoveResource(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    resourcesState_.Remove(name);
  }
  changed();
}

void Prometheus::StartGraph(double start_time) {
  {
    std::lock_guard lock(mutex_);
    resourcesState_.RemoveAll();
    setGraphStart(start_time);
  }
  changed();
}

void Prometheus::setGraphStart(double start_time) {
  graph_start_ = start_time;
  if (live_) pgraphStartTimeSeconds_.Set(start_time);
}

void Prometheus::StartLiveFeed() {
  {
    std::lock_guard lock(mutex_);
    live_ = true;
    clear();
  }
  changed();
}

void Prometheus::Clear() {
  {
    std::lock_guard lock(mutex_);
    clear();
  }
  changed();
}

void Prometheus::clear() {
  checkApplyTotal_.Clear();
  managedResources_.Clear();
  failedResourcesTotal_.Clear();
  failedResources_.Clear();
  resourcesState_ = StateTable();
  kinds_.clear();
  setGraphStart(created_seconds_);
}

void Prometheus::noteKind(std::string_view kind) {
  if (!kinds_.contains(kind)) kinds_.emplace(kind);
}

Prometheus::Occupancy Prometheus::Lookup(std::string_view name, std::string_view kind) const {
  std::lock_guard lock(mutex_);
  return {resourcesState_.Contains(name), kinds_.contains(kind), static_cast<int64_t>(resourcesState_.size()),
          static_cast<int64_t>(kinds_.size())};
}

uint64_t Prometheus::SaveTo(CollectorState& sink) const {
  std::lock_guard lock(mutex_);
  uint64_t version = Version();
  sink.GraphStart(graph_start_);
  VisitSeries(checkApplyTotal_, [&sink](std::span<const std::string> labels, double value) {
    sink.CheckApplyTotal(labels[0], labels[1] == "true", labels[2] == "true", labels[3] == "true", value);
  });
  VisitSeries(managedResources_,
              [&sink](std::span<const std::string> labels, double value) { sink.ManagedResources(labels[0], value); });
  VisitSeries(failedResourcesTotal_, [&sink](std::span<const std::string> labels, double value) {
    sink.FailuresTotal(labels[0], labels[1] == "soft" ? 1 : 2, value);
  });
  for (const std::string& kind : resourcesState_.Kinds()) sink.TableKind(kind);
  resourcesState_.ForEach(
      [&sink](std::string_view name, std::string_view kind, ResState state) { sink.Resource(name, kind, state); });
  return version;
}

void Prometheus::Restorer::GraphStart(double seconds) {
  {
    std::lock_guard lock(collector_.mutex_);
    collector_.setGraphStart(seconds);
  }
  collector_.changed();
}

void Prometheus::Restorer::CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful,
                                           double value) {
  collector_.addCheckApplyTotal(kind, apply, eventful, errorful, value);
}

void Prometheus::Restorer::ManagedResources(std::string_view kind, double value) {
  {
    std::lock_guard lock(collector_.mutex_);
    collector_.noteKind(kind);
    collector_.managedResources_.WithLabelValues({kind}).Set(value);
  }
  collector_.changed();
}

void Prometheus::Restorer::FailuresTotal(std::string_view kind, ResState failure, double value) {
  {
    std::lock_guard lock(collector_.mutex_);
    collector_.noteKind(kind);
    collector_.failedResourcesTotal_.WithLabelValues({kind, FailureText(failure)}).Add(value);
  }
  collector_.changed();
}

void Prometheus::Restorer::TableKind(std::string_view kind) {
  {
    std::lock_guard lock(collector_.mutex_);
    collector_.noteKind(kind);
    collector_.resourcesState_.AddKind(kind);
  }
  collector_.changed();
}

void Prometheus::Restorer::Resource(std::string_view name, std::string_view kind, ResState state) {
  {
    std::lock_guard lock(collector_.mutex_);
    collector_.noteKind(kind);
    collector_.resourcesState_.Set(name, kind, state);
  }
  collector_.changed();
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
  if (!live_) pgraphStartTimeSeconds_.SetToCurrentTime();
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
    if (counts[kind].resources == 0 && !live_) continue;
    managedResources_.WithLabelValues({resourcesState_.KindName(kind)})
        .Set(static_cast<double>(counts[kind].resources));
  }
}

void Prometheus::updateFailingGauge(const std::vector<StateTable::KindCounts>& counts) {
  for (size_t kind = 0; kind < counts.size(); kind++) {
    const std::string& name = resourcesState_.KindName(kind);
    if (counts[kind].soft > 0 || live_)
      failedResources_.WithLabelValues({name, "soft"}).Set(static_cast<double>(counts[kind].soft));
    if (counts[kind].hard > 0 || live_)
      failedResources_.WithLabelValues({name, "hard"}).Set(static_cast<double>(counts[kind].hard));
  }
}

}  // namespace metrics
