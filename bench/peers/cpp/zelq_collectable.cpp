/*
 * Keeps a table of resource states beside a client registry and turns both into ordered metric
 * families at each scrape. Updates raise the counters in the registry at once, while the table is
 * only counted when Collect runs, just before it reads the registry. The table is shared between
 * updates and scrapes under mutex_, which the methods ending in Locked expect their caller to
 * hold.
 */
#include "zelq_collectable.h"

#include <algorithm>
#include <chrono>

namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// registry_ has to be initialised first, as the families are references into it. Add({}) creates
// the one series without labels right away; the other families gain series as updates name them.
ZelqCollectable::ZelqCollectable()
    : registry_(std::make_shared<prometheus::Registry>()),
      check_apply_total_(prometheus::BuildCounter()
                             .Name("zelq_checkapply_total")
                             .Help("Number of CheckApply that have run.")
                             .Register(*registry_)),
      graph_start_time_seconds_(prometheus::BuildGauge()
                                    .Name("zelq_graph_start_time_seconds")
                                    .Help("Start time of the current graph since unix epoch in seconds.")
                                    .Register(*registry_)
                                    .Add({})),
      managed_resources_(
          prometheus::BuildGauge().Name("zelq_resources").Help("Number of managed resources.").Register(*registry_)),
      failed_resources_total_(prometheus::BuildCounter()
                                  .Name("zelq_failures_total")
                                  .Help("Total of failed resources.")
                                  .Register(*registry_)),
      failed_resources_(
          prometheus::BuildGauge().Name("zelq_failures").Help("Number of failing resources.").Register(*registry_)) {}

void ZelqCollectable::UpdateCheckApplyTotal(const std::string& kind, bool apply, bool eventful, bool errorful) {
  std::lock_guard lock(mutex_);
  check_apply_total_
      .Add({{"kind", kind},
            {"apply", BoolText(apply)},
            {"eventful", BoolText(eventful)},
            {"errorful", BoolText(errorful)}})
      .Increment();
}

// The value lasts until the next Collect if the table holds resources of this kind, as their
// number then replaces it; for other kinds it stays.
void ZelqCollectable::UpdateManagedResources(const std::string& kind, int64_t count) {
  std::lock_guard lock(mutex_);
  managed_resources_.Add({{"kind", kind}}).Set(static_cast<double>(count));
}

bool ZelqCollectable::UpdateState(const std::string& name, const std::string& kind, int64_t state) {
  {
    std::lock_guard lock(mutex_);
    // The key is the name alone, so a repeated name replaces the earlier entry even when its kind
    // differs.
    resources_state_[name] = {state, kind};
  }
  if (state == 0) return true;
  if (state != 1 && state != 2) return false;
  // Counts reports, not changes: state 1 sent twice for one resource adds 2 to the soft total,
  // though the gauge counts that resource once.
  failed_resources_total_.Add({{"kind", kind}, {"failure", state == 1 ? "soft" : "hard"}}).Increment();
  return true;
}

void ZelqCollectable::UpdateManagedResourcesLocked() const {
  std::map<std::string, int64_t> counts;
  for (const auto& [name, entry] : resources_state_) counts[entry.kind]++;
  for (const auto& [kind, count] : counts) managed_resources_.Add({{"kind", kind}}).Set(static_cast<double>(count));
}

// State 0 and unknown states count in neither map, so a kind without failures gets no series here.
// The seeded sample gives soft 2 for Pod and hard 1 for Deployment.
void ZelqCollectable::UpdateFailingGaugeLocked() const {
  std::map<std::string, int64_t> soft;
  std::map<std::string, int64_t> hard;
  for (const auto& [name, entry] : resources_state_) {
    if (entry.state == 1) soft[entry.kind]++;
    if (entry.state == 2) hard[entry.kind]++;
  }
  for (const auto& [kind, count] : soft) {
    failed_resources_.Add({{"kind", kind}, {"failure", "soft"}}).Set(static_cast<double>(count));
  }
  for (const auto& [kind, count] : hard) {
    failed_resources_.Add({{"kind", kind}, {"failure", "hard"}}).Set(static_cast<double>(count));
  }
}

std::vector<prometheus::MetricFamily> ZelqCollectable::Collect() const {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Dividing nanoseconds as a double keeps the fraction of a second.
  graph_start_time_seconds_.Set(static_cast<double>(std::chrono::nanoseconds(now).count()) / 1e9);
  // Both gauges must be set before registry_->Collect() copies the values, or the scrape would
  // show the previous counts.
  UpdateManagedResourcesLocked();
  UpdateFailingGaugeLocked();

  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  std::sort(families.begin(), families.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (prometheus::MetricFamily& family : families) {
    // Series of one family share their label names, so comparing the label lists comes down to
    // comparing values.
    std::sort(family.metric.begin(), family.metric.end(),
              [](const auto& a, const auto& b) { return a.label < b.label; });
  }
  return families;
}

std::shared_ptr<ZelqCollectable> NewSeededCollectable(int resources) {
  auto collectable = std::make_shared<ZelqCollectable>();
  for (int i = 0; i < 4; i++) collectable->UpdateCheckApplyTotal("Pod", true, false, true);
  collectable->UpdateCheckApplyTotal("Deployment", false, true, false);
  // The table holds two Pod resources after the calls below, so the first Collect turns this 5
  // into 2.
  collectable->UpdateManagedResources("Pod", 5);
  collectable->UpdateState("resource1", "Pod", 1);
  collectable->UpdateState("resource2", "Deployment", 2);
  collectable->UpdateState("resource3", "Pod", 1);
  if (resources <= 0) return collectable;

  // Integer division: 250 resources give 2 kinds, and 50 give 0, raised to 1 so that the modulo
  // below never divides by zero.
  int kinds = std::max(1, resources / 100);
  for (int k = 0; k < kinds; k++) {
    std::string kind = "K" + std::to_string(k);
    for (bool apply : {false, true}) {
      for (bool eventful : {false, true}) {
        for (bool errorful : {false, true}) collectable->UpdateCheckApplyTotal(kind, apply, eventful, errorful);
      }
    }
  }
  for (int i = 0; i < resources; i++) {
    collectable->UpdateState("r" + std::to_string(i), "K" + std::to_string(i % kinds), i % 3);
  }
  return collectable;
}
