#include "metrics/sample_data.h"

namespace metrics {

std::shared_ptr<ResourceStateCollector> NewSampleCollector() {
  std::shared_ptr<ResourceStateCollector> collector = NewZelqCollect();
  for (int i = 0; i < 4; i++) collector->UpdateCheckApplyTotal("Pod", true, false, true);
  collector->UpdateCheckApplyTotal("Deployment", false, true, false);
  collector->UpdateManagedResources("Pod", 5);
  // Two entries written into the table directly, which counts nothing; the UpdateState calls below
  // write all three resources again and count one failure each. No other thread exists yet; the
  // lock is taken for the analysis' sake.
  {
    util::MutexLock lock(collector->mutex_);
    collector->resourcesState_.Set("resource1", "Pod", 1);
    collector->resourcesState_.Set("resource2", "Deployment", 2);
  }
  // The states are all valid, which is the only way UpdateState fails.
  util::IgnoreError(collector->UpdateState("resource1", "Pod", 1));
  util::IgnoreError(collector->UpdateState("resource2", "Deployment", 2));
  util::IgnoreError(collector->UpdateState("resource3", "Pod", 1));
  return collector;
}

}  // namespace metrics
