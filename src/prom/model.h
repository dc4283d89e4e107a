#pragma once

// The gathered form of metrics: what a registry hands to the encoders.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace prom {

enum class MetricType { kCounter, kGauge };

struct LabelPair {
  std::string name;
  std::string value;
};

// One series of a family.
struct Metric {
  std::vector<LabelPair> labels;  // ordered by label name
  double value = 0;
  // Counters only: when the series was first addressed.
  std::optional<std::chrono::system_clock::time_point> created;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<Metric> metrics;  // ordered as the gather sorts them
};

struct GatherResult {
  std::vector<MetricFamily> families;  // ordered by name; empty families left out
  std::vector<util::Error> errors;     // in the order found; any error fails the scrape
};

class Gatherer {
 public:
  virtual ~Gatherer() = default;
  virtual GatherResult Gather() = 0;
};

}  // namespace prom
