#pragma once

// A gauge family with a single series and no labels.

#include <string>

#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/series.h"

namespace prom {

class Gauge {
 public:
  Gauge(std::string name, std::string help) : desc_(std::move(name), std::move(help), GaugeSeries::kType, {}) {}

  void Set(double value) { series_.Set(value); }
  void SetToCurrentTime() { series_.SetToCurrentTime(); }
  void Collect(MetricSink& sink) const { series_.Emit(sink, desc_, {}); }
  const Desc& desc() const { return desc_; }

 private:
  Desc desc_;
  GaugeSeries series_;
};

}  // namespace prom
