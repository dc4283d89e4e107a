#pragma once

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The five zelq_* families and the per-resource state table. At every Collect the graph start time
// is set to now and two gauge families are recomputed from the table; families come out sorted by
// name and series by label values, as a Prometheus scrape expects them.
class ZelqCollectable : public prometheus::Collectable {
 public:
  ZelqCollectable();

  void UpdateCheckApplyTotal(const std::string& kind, bool apply, bool eventful, bool errorful);
  void UpdateManagedResources(const std::string& kind, int64_t count);
  // Returns false for a state other than 0, 1 or 2 (the entry is recorded all the same).
  bool UpdateState(const std::string& name, const std::string& kind, int64_t state);

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  struct ResStateWithKind {
    int64_t state;
    std::string kind;
  };

  void UpdateManagedResourcesLocked() const;
  void UpdateFailingGaugeLocked() const;

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& check_apply_total_;
  prometheus::Gauge& graph_start_time_seconds_;
  prometheus::Family<prometheus::Gauge>& managed_resources_;
  prometheus::Family<prometheus::Counter>& failed_resources_total_;
  prometheus::Family<prometheus::Gauge>& failed_resources_;
  std::map<std::string, ResStateWithKind> resources_state_;
  mutable std::mutex mutex_;
};

// A collectable filled with the service's fixed sample values and `resources` extra resources
// over resources / 100 kinds (at least one) named "K0", "K1", ...: every check-and-apply outcome
// once per kind, and resource "r<i>" of kind "K<i mod kinds>" in state i mod 3.
std::shared_ptr<ZelqCollectable> NewSeededCollectable(int resources);
