#pragma once

// The resource-state collector: check-and-apply runs per kind and outcome, managed resources per
// kind, failures counted and failing now per kind and severity, and the graph start time. Two
// families are derived from the per-resource state table at every scrape.
//
// It reports in one of two ways. With sample data (the default) the graph start is the moment of
// the scrape and the derived gauges keep their last value once a kind has no entry left. Once a
// live feed is started (StartLiveFeed), the graph start is the engine's, and every scrape sets the
// derived gauges of every kind the table has ever held, to 0 when nothing of it is left.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/collector_state.h"
#include "metrics/metric.h"
#include "metrics/state_table.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/gauge.h"
#include "prom/metric_vec.h"
#include "util/error.h"
#include "util/thread_annotations.h"

namespace metrics {

class ResourceStateCollector final : public Metric {
 public:
  ResourceStateCollector();

  // Each update below takes the collector's lock for itself; a Writer takes it once for many.
  //
  // Adds `count` (at least 1) to the series of the kind and outcome.
  void UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, int64_t count = 1);
  // Sets the kind's managed-resource count; each scrape replaces it by the table's count when the
  // kind has table entries.
  void UpdateManagedResources(std::string_view kind, int64_t count);
  // Records the resource's state and counts a failure for soft and hard. A number that is no state
  // is recorded too, but returns an error.
  util::Error UpdateState(std::string_view name, std::string_view kind, ResState state);
  // Takes the resource out of the table; nothing happens when the table has no such name.
  void RemoveResource(std::string_view name);
  // Starts a new graph: empties the table; a live feed's scrapes show `start_time` (seconds since the
  // Unix epoch) as the graph start from now on. A kind that no update has named since the graph
  // before is retired: its series go and it no longer counts as a kind.
  void StartGraph(double start_time);

  // Drops every value, the sample data included, and switches to a live feed's reporting (see the
  // top of this file); the graph start is the collector's creation, that is the process start,
  // until the first StartGraph. Called once at set-up, before anything is served.
  void StartLiveFeed();
  // Drops every value and every series and empties the table; the graph start goes back to the
  // collector's creation. The way of reporting stays.
  void Clear();

  // What a feed's limits need to know about one update, read in one look.
  struct Occupancy {
    bool resource_known = false;  // the table has an entry of that name
    bool kind_known = false;      // some family or the table has used the kind
    int64_t resources = 0;        // entries in the table
    int64_t kinds = 0;            // distinct kinds used by any family or the table
  };
  Occupancy Lookup(std::string_view name, std::string_view kind) const;

  // Holds the collector's lock while it lives, so that a scrape or a save sees all of the updates
  // made through it or none. The collector's own update methods must not be called meanwhile.
  class Writer;

  // Grows with every change of what the collector keeps (not with scrapes), so that a saved copy
  // can tell whether it is still current.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  // Everything the collector keeps, at one moment, to hand out later without the lock: taken under
  // it in microseconds (the series are copied, the table is shared until it changes).
  class Snapshot;
  Snapshot TakeSnapshot() const;
  // Hands everything the collector keeps to `sink` in the order CollectorState describes, in one
  // consistent view; returns the version of that view. The lock is held only for the snapshot.
  uint64_t SaveTo(CollectorState& sink) const;
  // Takes back what SaveTo handed out, into an empty collector (see Clear).
  class Restorer;

  void Describe(const prom::DescSink& sink) const;
  void Collect(prom::MetricSink& sink) override;

 private:
  friend std::shared_ptr<ResourceStateCollector> NewSampleCollector();

  // These two set series from the table's counts; with sample data they never zero a series.
  void updateManagedResources(const std::vector<StateTable::KindCounts>& counts) REQUIRES(mutex_);
  void updateFailingGauge(const std::vector<StateTable::KindCounts>& counts) REQUIRES(mutex_);
  void addCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double amount)
      REQUIRES(mutex_);
  void setManagedResources(std::string_view kind, double count) REQUIRES(mutex_);
  util::Error setState(std::string_view name, std::string_view kind, ResState state) REQUIRES(mutex_);
  void removeResource(std::string_view name) REQUIRES(mutex_);
  void startGraph(double start_time) REQUIRES(mutex_);
  void setGraphStart(double start_time) REQUIRES(mutex_);
  void clear() REQUIRES(mutex_);
  // Notes that an update named the kind, for the kind count and its retirement.
  void noteKind(std::string_view kind) REQUIRES(mutex_);
  void retireKind(const std::string& kind) REQUIRES(mutex_);
  // After every change of what the collector keeps, before the lock is let go, so that whoever reads
  // the version after the change sees it.
  void changed() REQUIRES(mutex_) { version_.fetch_add(1, std::memory_order_release); }

  prom::CounterVec checkApplyTotal_;
  prom::Gauge pgraphStartTimeSeconds_;
  prom::GaugeVec managedResources_;
  prom::CounterVec failedResourcesTotal_;
  prom::GaugeVec failedResources_;
  // Serialises the updates and Collect; the series families lock themselves, but are changed only
  // under it too, so that a scrape or a snapshot sees every update or none.
  mutable util::Mutex mutex_;
  StateTable resourcesState_ GUARDED_BY(mutex_);
  // Every kind any update has named -> the number of graphs started before the last update that named it.
  std::unordered_map<std::string, uint64_t, StringHash, std::equal_to<>> kinds_ GUARDED_BY(mutex_);
  uint64_t graphs_ GUARDED_BY(mutex_) = 0;  // StartGraph calls since the collector was made or cleared
  bool live_ GUARDED_BY(mutex_) = false;    // reporting for a live feed
  const double created_seconds_;            // when the collector was made
  double graph_start_ GUARDED_BY(mutex_);   // what a live feed's scrapes show as the graph start
  std::atomic<uint64_t> version_{0};
};

// Each method tells the analysis that the lock is held: it cannot follow the hold across calls.
class ResourceStateCollector::Writer {
 public:
  explicit Writer(ResourceStateCollector& collector) : collector_(collector), lock_(collector.mutex_) {}

  void UpdateCheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, int64_t count = 1) {
    collector_.mutex_.AssertHeld();
    collector_.addCheckApplyTotal(kind, apply, eventful, errorful, static_cast<double>(count));
  }
  void UpdateManagedResources(std::string_view kind, int64_t count) {
    collector_.mutex_.AssertHeld();
    collector_.setManagedResources(kind, static_cast<double>(count));
  }
  util::Error UpdateState(std::string_view name, std::string_view kind, ResState state) {
    collector_.mutex_.AssertHeld();
    return collector_.setState(name, kind, state);
  }
  void RemoveResource(std::string_view name) {
    collector_.mutex_.AssertHeld();
    collector_.removeResource(name);
  }
  void StartGraph(double start_time) {
    collector_.mutex_.AssertHeld();
    collector_.startGraph(start_time);
  }
  Occupancy Lookup(std::string_view name, std::string_view kind) const;

 private:
  ResourceStateCollector& collector_;
  util::MutexLock lock_;
};

class ResourceStateCollector::Snapshot {
 public:
  // Hands the state out in the order CollectorState describes; returns its version.
  uint64_t SaveTo(CollectorState& sink) const;

 private:
  friend class ResourceStateCollector;
  struct Series {
    std::vector<std::string> labels;
    double value;
  };
  uint64_t version_ = 0;
  double graph_start_ = 0;
  std::vector<Series> check_apply_total_;
  std::vector<Series> managed_resources_;
  std::vector<Series> failures_total_;
  StateTable::Snapshot table_;
};

class ResourceStateCollector::Restorer final : public CollectorState {
 public:
  explicit Restorer(ResourceStateCollector& collector) : collector_(collector) {}
  void GraphStart(double seconds) override;
  void CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) override;
  void ManagedResources(std::string_view kind, double value) override;
  void FailuresTotal(std::string_view kind, ResourceState failure, double value) override;
  void TableKind(std::string_view kind) override;
  void Resource(std::string_view name, std::string_view kind, ResState state) override;

 private:
  ResourceStateCollector& collector_;
};

std::shared_ptr<ResourceStateCollector> NewZelqCollect();

}  // namespace metrics
