/*
 * Runs the registered collectors into a fresh Gathering.
 */
#include "prom/registry.h"

#include <mutex>
#include <utility>

#include "prom/gathering.h"

namespace prom {

void Registry::Register(Collector& collector) {
  std::unique_lock lock(mutex_);
  collectors_.push_back(&collector);
}

GatherResult Registry::Gather() {
  Gathering gathering;
  {
    // Shared, so gathers may overlap while a registration waits; released before Finish does the
    // sorting.
    std::shared_lock lock(mutex_);
    for (Collector* collector : collectors_) collector->Collect(gathering);
  }
  return std::move(gathering).Finish();
}

}  // namespace prom
