#pragma once

// Counter and gauge families whose series are keyed by label values. A series starts at 0 when it
// is first addressed. Safe for concurrent use.

#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/series.h"

namespace prom {

// Label name -> value.
using Labels = std::map<std::string, std::string>;

// Ends the process when the label values do not fit the family (wrong count, not valid UTF-8).
void CheckLabelValues(const Desc& desc, std::span<const std::string_view> label_values);

// The values of `labels` in the family's declared label order. Ends the process when the label
// names are not exactly the family's.
std::vector<std::string_view> LabelValuesInOrder(const Desc& desc, const Labels& labels);

// Orders series as a gather orders them: label values compared pair after pair in label-name order.
class SeriesOrder {
 public:
  using is_transparent = void;
  explicit SeriesOrder(const Desc& desc) : label_order_(&desc.label_order()) {}

  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    for (size_t index : *label_order_) {
      if (int order = std::string_view(a[index]).compare(b[index]); order != 0) return order < 0;
    }
    return false;
  }

 private:
  const std::vector<size_t>* label_order_;
};

template <class Series>
class MetricVec {
 public:
  MetricVec(std::string name, std::string help, std::vector<std::string> label_names)
      : desc_(std::move(name), std::move(help), Series::kType, std::move(label_names)), entries_(SeriesOrder(desc_)) {}

  // The series with these label values, given in declared label order.
  Series& WithLabelValues(std::initializer_list<std::string_view> label_values) {
    return Find(std::span(label_values.begin(), label_values.size()));
  }
  Series& With(const Labels& labels) { return Find(LabelValuesInOrder(desc_, labels)); }

  // Emits every series, already in the order in which a gather sorts them.
  void Collect(MetricSink& sink) const {
    std::lock_guard lock(mutex_);
    for (const auto& [label_values, series] : entries_) series.Emit(sink, desc_, label_values);
  }

  // Deletes every series whose label value at `label` (in declared order) is `value`. References
  // to them go stale.
  void DeleteWhere(size_t label, std::string_view value) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first[label] == value; });
  }

  // Deletes every series.
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  const Desc& desc() const { return desc_; }

 private:
  Series& Find(std::span<const std::string_view> label_values) {
    CheckLabelValues(desc_, label_values);
    std::lock_guard lock(mutex_);
    auto found = entries_.lower_bound(label_values);
    if (found == entries_.end() || entries_.key_comp()(label_values, found->first)) {
      found = entries_.emplace_hint(found, std::piecewise_construct,
                                    std::forward_as_tuple(label_values.begin(), label_values.end()), std::tuple<>());
    }
    return found->second;
  }

  Desc desc_;
  mutable std::mutex mutex_;  // guards entries_; the series themselves are atomic
  // Keyed by the label values in declared order.
  std::map<std::vector<std::string>, Series, SeriesOrder> entries_;
};

using CounterVec = MetricVec<CounterSeries>;
using GaugeVec = MetricVec<GaugeSeries>;

}  // namespace prom
