#pragma once

// How collectors hand their series to a registry during a gather.

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "prom/desc.h"
#include "util/error.h"

namespace prom {

// One series as a collector emits it.
struct Sample {
  const Desc& desc;
  std::span<const std::string> label_values;                     // in the order of desc.label_names()
  std::optional<double> value;                                   // none: the series carries no value
  std::optional<std::chrono::system_clock::time_point> created;  // counters: when first addressed
};

// Receives the samples of one gather.
class MetricSink {
 public:
  virtual ~MetricSink() = default;
  virtual void Add(const Sample& sample) = 0;
  // A series of `desc` that could not be read.
  virtual void AddError(const Desc& desc, util::Error error) = 0;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(MetricSink& sink) = 0;
};

}  // namespace prom
