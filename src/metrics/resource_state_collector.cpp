/*
 * Keeps counters, gauges and a table of resource states behind one mutex and turns them into
 * samples at a scrape. Public updates pass through a short-lived Writer to the private methods,
 * which note the kind, change families or table and raise the version before the lock is released.
 * Collect first derives per-kind gauges from the table, then emits the families. TakeSnapshot
 * copies the kept state under the lock, Snapshot::SaveTo replays it without the lock, and a
 * Restorer fed in that same order rebuilds it.
 */
#include "metrics/resource_state_collector.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {
namespace {

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

double SecondsNow() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(prom::Clock::now().time_since_epoch());
  return static_cast<double>(since_epoch.count()) / 1e9;
}

// Hands each series of a family to `visit(label_values, value)`.
template <class Visit>
class SeriesVisitor final : public prom::MetricSink {
 public:
  explicit SeriesVisitor(Visit visit) : visit_(std::move(visit)) {}
  // A sample that carries no value is passed on as 0.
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

// created_seconds_ is declared before graph_start_ in the class, so it is already set when
// graph_start_ copies it; swapping the declarations would break that.
ResourceStateCollector::ResourceStateCollector()
    : checkApplyTotal_("zelq_checkapply_total", "Number of CheckApply that have run.",
                       {"kind", "apply", "eventful", "errorful"}),
      pgraphStartTimeSeconds_("zelq_graph_start_time_seconds",
                              "Start time of the current graph since unix epoch in seconds."),
      managedResources_("zelq_resources", "Number of managed resources.", {"kind"}),
      failedResourcesTotal_("zelq_failures_total", "Total of failed resources.", {"kind", "failure"}),
      failedResources_("zelq_failures", "Number of failing resources.", {"kind", "failure"}),
      created_seconds_(SecondsNow()),
      graph_start_(created_seconds_) {}

std::shared_ptr<ResourceStateCollector> NewZelqCollect() { return std::make_shared<ResourceStateCollector>(); }

void ResourceStateCollector::UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful,
                                                   int64_t count) {
  // The temporary Writer holds the lock until the end of this statement. Calling this while the
  // same thread has a Writer alive would lock the mutex a second time.
  Writer(*this).UpdateCheckApplyTotal(kind, apply, eventful, errorful, count);
}

void ResourceStateCollector::UpdateManagedResources(std::string_view kind, int64_t count) {
  Writer(*this).UpdateManagedResources(kind, count);
}

util::Error ResourceStateCollector::UpdateState(std::string_view name, std::string_view kind, ResState state) {
  return Writer(*this).UpdateState(name, kind, state);
}

void ResourceStateCollector::RemoveResource(std::string_view name) { Writer(*this).RemoveResource(name); }

void ResourceStateCollector::StartGraph(double start_time) { Writer(*this).StartGraph(start_time); }

void ResourceStateCollector::addCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful,
                                                double amount) {
  noteKind(kind);
  checkApplyTotal_.WithLabelValues({kind, BoolText(apply), BoolText(eventful), BoolText(errorful)}).Add(amount);
  changed();
}

void ResourceStateCollector::setManagedResources(std::string_view kind, double count) {
  noteKind(kind);
  managedResources_.WithLabelValues({kind}).Set(count);
  changed();
}

// The number is stored before it is checked, so a state of 7 stays in the table, counts no failure
// and returns the error. The counter counts updates, not transitions: two soft updates in a row
// for one resource add 2.
util::Error ResourceStateCollector::setState(std::string_view name, std::string_view kind, ResState state) {
  noteKind(kind);
  resourcesState_.Set(name, kind, state);
  util::Error error;
  std::optional<ResourceState> known = StateOfNumber(state);
  if (!known) {
    error = util::Error("state should be soft or hard failure");
  } else if (*known != ResourceState::ok) {
    failedResourcesTotal_.WithLabelValues({kind, StateText(*known)}).Inc();
  }
  changed();
  return error;
}

void ResourceStateCollector::removeResource(std::string_view name) {
  resourcesState_.Remove(name);
  // The version grows even when the table had no such name; a saved copy then merely looks out of
  // date.
  changed();
}

// Retires kinds that the graph now ending did not name. Example: a kind last named before the
// first start has 0 in kinds_; the first start retires nothing and makes graphs_ 1; at the second
// start 0 < 1 retires it, while a kind named in between has 1 and stays.
void ResourceStateCollector::startGraph(double start_time) {
  resourcesState_.RemoveAll();
  // Only a whole graph, from one start to the next, shows that a kind is no longer sent.
  if (graphs_ > 0) {
    // Names are copied out first because retireKind erases from kinds_, which would invalidate the
    // iterator of this loop and the key passed to it.
    std::vector<std::string> idle;
    for (const auto& [kind, last_graph] : kinds_) {
      if (last_graph < graphs_) idle.push_back(kind);
    }
    for (const std::string& kind : idle) retireKind(kind);
  }
  graphs_++;
  setGraphStart(start_time);
  changed();
}

void ResourceStateCollector::retireKind(const std::string& kind) {
  // Label 0 is the kind in all four of these families; a change of their label order must be
  // matched here.
  checkApplyTotal_.DeleteWhere(0, kind);
  managedResources_.DeleteWhere(0, kind);
  failedResourcesTotal_.DeleteWhere(0, kind);
  failedResources_.DeleteWhere(0, kind);
  resourcesState_.RetireKind(kind);
  kinds_.erase(kind);
}

void ResourceStateCollector::setGraphStart(double start_time) {
  graph_start_ = start_time;
  // Without a live feed the gauge is left alone, since Collect sets it to the current time;
  // graph_start_ still holds the value for snapshots.
  if (live_) pgraphStartTimeSeconds_.Set(start_time);
}

void ResourceStateCollector::StartLiveFeed() {
  util::MutexLock lock(mutex_);
  // Must come before clear(), whose setGraphStart writes the gauge only when live_ is already
  // true.
  live_ = true;
  clear();
  changed();
}

void ResourceStateCollector::Clear() {
  util::MutexLock lock(mutex_);
  clear();
  changed();
}

void ResourceStateCollector::clear() {
  checkApplyTotal_.Clear();
  managedResources_.Clear();
  failedResourcesTotal_.Clear();
  failedResources_.Clear();
  // A fresh table also forgets its kinds, which RemoveAll in startGraph leaves to RetireKind.
  resourcesState_ = StateTable();
  kinds_.clear();
  // Back to 0, so that the next startGraph retires nothing, as on a new collector.
  graphs_ = 0;
  setGraphStart(created_seconds_);
}

void ResourceStateCollector::noteKind(std::string_view kind) {
  // The map is searched with the view itself; a string is built only for a kind not seen before.
  if (auto known = kinds_.find(kind); known != kinds_.end()) {
    known->second = graphs_;
  } else {
    kinds_.emplace(kind, graphs_);
  }
}

ResourceStateCollector::Occupancy ResourceStateCollector::Lookup(std::string_view name, std::string_view kind) const {
  util::MutexLock lock(mutex_);
  return {resourcesState_.Contains(name), kinds_.contains(kind), static_cast<int64_t>(resourcesState_.size()),
          static_cast<int64_t>(kinds_.size())};
}

// Same answer as the collector's own Lookup, but it relies on the lock this Writer already holds;
// calling the other one from here would lock again.
ResourceStateCollector::Occupancy ResourceStateCollector::Writer::Lookup(std::string_view name,
                                                                         std::string_view kind) const {
  const ResourceStateCollector& c = collector_;
  c.mutex_.AssertHeld();
  return {c.resourcesState_.Contains(name), c.kinds_.contains(kind), static_cast<int64_t>(c.resourcesState_.size()),
          static_cast<int64_t>(c.kinds_.size())};
}

ResourceStateCollector::Snapshot ResourceStateCollector::TakeSnapshot() const {
  Snapshot snapshot;
  auto copy_into = [](std::vector<Snapshot::Series>& copy) {
    // Labels are copied into strings of the snapshot's own, so they outlive the lock and later
    // changes to the families.
    return [&copy](std::span<const std::string> labels, double value) {
      copy.push_back({{labels.begin(), labels.end()}, value});
    };
  };
  util::MutexLock lock(mutex_);
  // Read under the lock that changed() also needs, so the number belongs to exactly the data
  // copied below.
  snapshot.version_ = Version();
  snapshot.graph_start_ = graph_start_;
  VisitSeries(checkApplyTotal_, copy_into(snapshot.check_apply_total_));
  VisitSeries(managedResources_, copy_into(snapshot.managed_resources_));
  // failedResources_ is not copied, as the next Collect sets it again from the table.
  VisitSeries(failedResourcesTotal_, copy_into(snapshot.failures_total_));
  snapshot.table_ = resourcesState_.TakeSnapshot();
  return snapshot;
}

uint64_t ResourceStateCollector::SaveTo(CollectorState& sink) const { return TakeSnapshot().SaveTo(sink); }

uint64_t ResourceStateCollector::Snapshot::SaveTo(CollectorState& sink) const {
  sink.GraphStart(graph_start_);
  for (const Series& series : check_apply_total_) {
    const std::vector<std::string>& labels = series.labels;
    // Label positions follow the constructor: kind, apply, eventful, errorful. The flags compare
    // with the text that BoolText writes.
    sink.CheckApplyTotal(labels[0], labels[1] == "true", labels[2] == "true", labels[3] == "true", series.value);
  }
  for (const Series& series : managed_resources_) sink.ManagedResources(series.labels[0], series.value);
  for (const Series& series : failures_total_) {
    // A label text that names no state is handed out as hard.
    sink.FailuresTotal(series.labels[0], StateNamed(series.labels[1]).value_or(ResourceState::hard), series.value);
  }
  table_.ForEach(
      [&sink](std::string_view kind) { sink.TableKind(kind); },
      [&sink](std::string_view name, std::string_view kind, ResState state) { sink.Resource(name, kind, state); });
  return version_;
}

// Each Restorer method locks for itself, so a scrape between two calls sees a partly restored
// collector.
void ResourceStateCollector::Restorer::GraphStart(double seconds) {
  util::MutexLock lock(collector_.mutex_);
  collector_.setGraphStart(seconds);
  collector_.changed();
}

void ResourceStateCollector::Restorer::CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful,
                                                       double value) {
  util::MutexLock lock(collector_.mutex_);
  // Adds to the counter instead of setting it, which is why the collector must start empty:
  // restoring a value of 5 twice gives 10.
  collector_.addCheckApplyTotal(kind, apply, eventful, errorful, value);
}

void ResourceStateCollector::Restorer::ManagedResources(std::string_view kind, double value) {
  util::MutexLock lock(collector_.mutex_);
  collector_.setManagedResources(kind, value);
}

void ResourceStateCollector::Restorer::FailuresTotal(std::string_view kind, ResourceState failure, double value) {
  util::MutexLock lock(collector_.mutex_);
  collector_.noteKind(kind);
  collector_.failedResourcesTotal_.WithLabelValues({kind, StateText(failure)}).Add(value);
  collector_.changed();
}

void ResourceStateCollector::Restorer::TableKind(std::string_view kind) {
  util::MutexLock lock(collector_.mutex_);
  collector_.noteKind(kind);
  // Keeps a kind that has no entry left, so that a live feed's scrapes go on reporting 0 for it.
  collector_.resourcesState_.AddKind(kind);
  collector_.changed();
}

void ResourceStateCollector::Restorer::Resource(std::string_view name, std::string_view kind, ResState state) {
  util::MutexLock lock(collector_.mutex_);
  collector_.noteKind(kind);
  // Writes the table directly and not through setState, which would count the failure again: a
  // saved total of 3 with one soft entry must come back as 3, not 4.
  collector_.resourcesState_.Set(name, kind, state);
  collector_.changed();
}

void ResourceStateCollector::Describe(const prom::DescSink& sink) const {
  sink(checkApplyTotal_.desc());
  sink(pgraphStartTimeSeconds_.desc());
  sink(managedResources_.desc());
  sink(failedResourcesTotal_.desc());
  sink(failedResources_.desc());
}

void ResourceStateCollector::Collect(prom::MetricSink& sink) {
  util::MutexLock lock(mutex_);
  if (!live_) pgraphStartTimeSeconds_.SetToCurrentTime();
  // The derived gauges must be set before the families are emitted below, or the scrape would show
  // the counts of the one before. None of this raises the version.
  std::vector<StateTable::KindCounts> counts = resourcesState_.CountPerKind();
  updateManagedResources(counts);
  updateFailingGauge(counts);
  checkApplyTotal_.Collect(sink);
  pgraphStartTimeSeconds_.Collect(sink);
  managedResources_.Collect(sink);
  failedResourcesTotal_.Collect(sink);
  failedResources_.Collect(sink);
}

void ResourceStateCollector::updateManagedResources(const std::vector<StateTable::KindCounts>& counts) {
  for (size_t kind = 0; kind < counts.size(); kind++) {
    const std::string* name = resourcesState_.KindName(kind);
    // An index without a name is skipped. With sample data a count of 0 is skipped too, so a
    // number given to UpdateManagedResources survives for a kind without entries; a live feed
    // overwrites it with 0.
    if (name == nullptr || (counts[kind].resources == 0 && !live_)) continue;
    managedResources_.WithLabelValues({*name}).Set(static_cast<double>(counts[kind].resources));
  }
}

void ResourceStateCollector::updateFailingGauge(const std::vector<StateTable::KindCounts>& counts) {
  for (size_t kind = 0; kind < counts.size(); kind++) {
    const std::string* name = resourcesState_.KindName(kind);
    if (name == nullptr) continue;
    // Soft and hard are decided separately. If a kind's soft count falls from 2 to 0, sample data
    // goes on showing 2, while a live feed shows 0.
    if (counts[kind].soft > 0 || live_)
      failedResources_.WithLabelValues({*name, StateText(ResourceState::soft)})
          .Set(static_cast<double>(counts[kind].soft));
    if (counts[kind].hard > 0 || live_)
      failedResources_.WithLabelValues({*name, StateText(ResourceState::hard)})
          .Set(static_cast<double>(counts[kind].hard));
  }
}

}  // namespace metrics
