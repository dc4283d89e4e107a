#pragma once

// The value of one series. Safe for concurrent use.

#include <atomic>
#include <chrono>
#include <span>
#include <string>

#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/model.h"

namespace prom {

using Clock = std::chrono::system_clock;

class CounterSeries {
 public:
  static constexpr MetricType kType = MetricType::kCounter;

  CounterSeries() : created_(Clock::now()) {}
  void Inc() { value_.fetch_add(1, std::memory_order_relaxed); }
  // `amount` must not be negative: a counter never goes down.
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Emit(MetricSink& sink, const Desc& desc, std::span<const std::string> label_values) const {
    sink.Add({desc, label_values, value_.load(std::memory_order_relaxed), created_});
  }

 private:
  std::atomic<double> value_{0};
  const Clock::time_point created_;  // when the series was first addressed
};

class GaugeSeries {
 public:
  static constexpr MetricType kType = MetricType::kGauge;

  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  // Seconds since the Unix epoch, with the fraction of the second.
  void SetToCurrentTime();
  void Emit(MetricSink& sink, const Desc& desc, std::span<const std::string> label_values) const {
    sink.Add({desc, label_values, value_.load(std::memory_order_relaxed), std::nullopt});
  }

 private:
  std::atomic<double> value_{0};
};

}  // namespace prom
