#pragma once

// A registry of collectors, without any collectors of its own. Collectors are taken without
// descriptors; what they emit is checked when gathering.

#include <shared_mutex>
#include <vector>

#include "prom/collector.h"
#include "prom/model.h"

namespace prom {

class Registry final : public Gatherer {
 public:
  // The collector must outlive the registry.
  void Register(Collector& collector);

  // Runs every collector on the calling thread, in registration order, and checks, groups and
  // orders what they emitted.
  GatherResult Gather() override;

 private:
  std::shared_mutex mutex_;  // guards collectors_
  std::vector<Collector*> collectors_;
};

}  // namespace prom
