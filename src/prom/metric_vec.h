#pragma once

// Counter and gauge families whose series are keyed by label values. A series starts at 0 when it
// is first addressed and is never deleted. Safe for concurrent use.

#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/series.h"

namespace prom {

// Label name -> value.
using Labels = std::map<std::string, std::string>;

// The key under which a vector keeps the series with these label values. Ends the process when
// the values do not fit the family (wrong count, not valid UTF-8).
std::string SeriesKey(const Desc& desc, std::span<const std::string_view> label_values);

// The values of `labels` in the family's declared label order. Ends the process when the label
// names are not exactly the family's.
std::vector<std::string_view> LabelValuesInOrder(const Desc& desc, const Labels& labels);

template <class Series>
class MetricVec {
 public:
  MetricVec(std::string name, std::string help, std::vector<std::string> label_names)
      : desc_(std::move(name), std::move(help), Series::kType, std::move(label_names)) {}

  // The series with these label values, given in declared label order.
  Series& WithLabelValues(std::initializer_list<std::string_view> label_values) {
    return Find(std::span(label_values.begin(), label_values.size()));
  }
  Series& With(const Labels& labels) { return Find(LabelValuesInOrder(desc_, labels)); }

  // Emits every series, in no particular order.
  void Collect(MetricSink& sink) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) entry.series.Emit(sink, desc_, entry.label_values);
  }

  const Desc& desc() const { return desc_; }

 private:
  struct Entry {
    explicit Entry(std::span<const std::string_view> values) : label_values(values.begin(), values.end()) {}
    std::vector<std::string> label_values;
    Series series;
  };

  Series& Find(std::span<const std::string_view> label_values) {
    std::string key = SeriesKey(desc_, label_values);
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) found = entries_.try_emplace(std::move(key), label_values).first;
    return found->second.series;
  }

  Desc desc_;
  mutable std::mutex mutex_;  // guards entries_; the series themselves are atomic
  std::unordered_map<std::string, Entry> entries_;
};

using CounterVec = MetricVec<CounterSeries>;
using GaugeVec = MetricVec<GaugeSeries>;

}  // namespace prom
