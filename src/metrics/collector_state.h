#pragma once

// Everything a collector keeps between scrapes, as a sequence of calls: what ResourceStateCollector::SaveTo
// hands out and ResourceStateCollector::Restorer takes back. The derived gauge zelq_failures is not part of it;
// the next scrape derives it again from the table.

#include <string_view>

#include "metrics/state_table.h"

namespace metrics {

class CollectorState {
 public:
  virtual ~CollectorState() = default;
  // First, once.
  virtual void GraphStart(double seconds) = 0;
  // Then every series of each family, in this order of the methods.
  virtual void CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) = 0;
  virtual void ManagedResources(std::string_view kind, double value) = 0;
  // `failure` is soft or hard.
  virtual void FailuresTotal(std::string_view kind, ResourceState failure, double value) = 0;
  // Every kind the table has ever held, whether or not an entry of it is left, then every entry.
  virtual void TableKind(std::string_view kind) = 0;
  virtual void Resource(std::string_view name, std::string_view kind, ResState state) = 0;
};

}  // namespace metrics
