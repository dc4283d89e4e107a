/*
 * Fills a collector with predictable extra load through its ordinary update calls, so the amount
 * of data depends on the count alone.
 */
#include "seed/benchmark_seed.h"

#include <algorithm>
#include <string>

namespace bench {

void SeedBenchmarkResources(metrics::ResourceStateCollector& collector, int count) {
  if (count <= 0) return;
  // 250 gives 2 kinds; below 100 the division yields 0, and the minimum of 1 keeps i % kinds
  // valid.
  int kinds = std::max(1, count / 100);
  for (int k = 0; k < kinds; k++) {
    std::string kind = "K" + std::to_string(k);
    for (bool apply : {false, true}) {
      for (bool eventful : {false, true}) {
        for (bool errorful : {false, true}) collector.UpdateCheckApplyTotal(kind, apply, eventful, errorful);
      }
    }
  }
  for (int i = 0; i < count; i++) {
    // i % 3 is a valid state, so no error comes.
    util::IgnoreError(collector.UpdateState("r" + std::to_string(i), "K" + std::to_string(i % kinds), i % 3));
  }
}

}  // namespace bench
