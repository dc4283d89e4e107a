#pragma once

// The samples of one gather: each sample is checked as it arrives and kept with its family, found
// by name; at the end the families and their series are ordered and the errors are reported in the
// order in which they were found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/model.h"
#include "util/error.h"

namespace prom {

class Gathering final : public MetricSink {
 public:
  Gathering();
  void Add(const Sample& sample) override;
  void AddError(const Desc& desc, util::Error error) override;
  GatherResult Finish() &&;

 private:
  // A series that passed the checks so far.
  struct Accepted {
    uint32_t family;   // index into families_
    uint32_t arrival;  // the how-manieth sample it was
    Metric metric;
  };
  struct FoundError {
    uint32_t arrival;
    util::Error error;
  };

  // Index into families_, or families_.size() for a name not seen yet.
  size_t FindFamily(const std::string& name);
  util::Error CheckLabels(const Desc& desc, const Metric& metric);
  // Moves the accepted series into their families, ordered; a series equal to the one before it
  // is reported instead.
  void SortIntoFamilies();
  void Fail(uint32_t arrival, util::Error error);

  std::vector<MetricFamily> families_;  // in order of first arrival; series added at the end
  size_t last_found_ = 0;
  std::vector<Accepted> accepted_;
  std::vector<FoundError> errors_;
  uint32_t arrivals_ = 0;
};

}  // namespace prom
