/*
 * Exercises counters and gauges, with and without labels, by updating them and reading them back
 * through a throwaway registry. An adapter turns the metric object into a collector, and helpers
 * return either the gathered result or its text. Addressing a set of label values is what creates
 * a series, so several tests hinge on the moment of the first call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "prom/gauge.h"
#include "prom/metric_vec.h"
#include "prom/registry.h"
#include "prom/text_format.h"

namespace prom {
namespace {

// Collects one metric object through a registry.
template <class MetricObject>
class Adapter final : public Collector {
 public:
  explicit Adapter(const MetricObject& metric) : metric_(metric) {}
  void Collect(MetricSink& sink) override { metric_.Collect(sink); }

 private:
  // Held by reference, so the metric must outlive the adapter. GatherOne keeps to this by using
  // the adapter within a single call.
  const MetricObject& metric_;
};

template <class MetricObject>
GatherResult GatherOne(const MetricObject& metric) {
  Adapter<MetricObject> adapter(metric);
  Registry registry;
  registry.Register(adapter);
  return registry.Gather();
}

template <class MetricObject>
std::string TextOf(const MetricObject& metric) {
  GatherResult result = GatherOne(metric);
  EXPECT_TRUE(result.errors.empty());
  std::string text;
  for (const MetricFamily& family : result.families) AppendTextFamily(text, family);
  return text;
}

TEST(MetricVecTest, LabelValuesAndLabelMapAddressTheSameSeries) {
  CounterVec counter("c_total", "help", {"kind", "apply"});
  // Label values follow the declared order, kind then apply, while the map form below goes by
  // name. Both reach the same series, hence the count of 2.
  counter.WithLabelValues({"Pod", "true"}).Inc();
  counter.With({{"apply", "true"}, {"kind", "Pod"}}).Inc();
  counter.With({{"kind", "Pod"}, {"apply", "false"}}).Inc();
  EXPECT_EQ(TextOf(counter),
            "# HELP c_total help\n# TYPE c_total counter\n"
            "c_total{apply=\"false\",kind=\"Pod\"} 1\n"
            "c_total{apply=\"true\",kind=\"Pod\"} 2\n");
}

TEST(MetricVecTest, SeriesStartsAtZeroAndCounterRemembersWhenItWasFirstAddressed) {
  GaugeVec gauge("g", "help", {"kind"});
  // Addressing without setting is enough to create the series, which then reads 0.
  gauge.WithLabelValues({"a"});
  gauge.WithLabelValues({"b"}).Set(-2.5);
  EXPECT_EQ(TextOf(gauge), "# HELP g help\n# TYPE g gauge\ng{kind=\"a\"} 0\ng{kind=\"b\"} -2.5\n");
  EXPECT_FALSE(GatherOne(gauge).families[0].metrics[0].created.has_value());

  CounterVec counter("c_total", "help", {"kind"});
  auto before = Clock::now();
  counter.WithLabelValues({"a"});
  auto after = Clock::now();
  // The pause puts the next call clearly later than "after". If addressing the series again
  // renewed its creation time, the upper bound below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  counter.WithLabelValues({"a"}).Inc();
  Metric series = GatherOne(counter).families[0].metrics[0];
  ASSERT_TRUE(series.created.has_value());
  EXPECT_GE(*series.created, before);
  EXPECT_LE(*series.created, after);
}

TEST(MetricVecTest, SeriesWithoutLabelsAndEmptyVectorsLeftOut) {
  GaugeVec unlabelled("u", "help", {});
  unlabelled.WithLabelValues({}).Set(3);
  EXPECT_EQ(TextOf(unlabelled), "# HELP u help\n# TYPE u gauge\nu 3\n");

  // Declaring a vector with labels creates no series, so not even its HELP and TYPE lines are
  // written.
  CounterVec never_addressed("c_total", "help", {"kind"});
  EXPECT_EQ(TextOf(never_addressed), "");
}

TEST(MetricVecTest, ConcurrentUpdatesAreAllCounted) {
  CounterVec counter("c_total", "help", {"worker"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // The loop variable t is captured by value because it changes while the threads run.
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < 10000; i++) {
        counter.WithLabelValues({"shared"}).Inc();
        counter.WithLabelValues({"own" + std::to_string(t)}).Inc();
        // Gathering during the updates checks that reading loses no increments. The shared series
        // gets 4 times 10000, each own series 10000.
        if (i % 1000 == 0) GatherOne(counter);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TextOf(counter),
            "# HELP c_total help\n# TYPE c_total counter\n"
            "c_total{worker=\"own0\"} 10000\nc_total{worker=\"own1\"} 10000\n"
            "c_total{worker=\"own2\"} 10000\nc_total{worker=\"own3\"} 10000\n"
            "c_total{worker=\"shared\"} 40000\n");
}

TEST(MetricVecDeathTest, LabelSetThatDoesNotFitStopsTheProcess) {
  GaugeVec gauge("g", "help", {"kind", "failure"});
  // EXPECT_DEATH runs the statement in a child process, so this process goes on with the gauge
  // unchanged. The expected text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(gauge.WithLabelValues({"Pod"}),
               "inconsistent label cardinality: expected 2 label values but got 1 in \\[\\]string\\{\"Pod\"\\}");
  EXPECT_DEATH(gauge.WithLabelValues({"Pod", "\xff"}), "label value \"\\\\xff\" is not valid UTF-8");
  EXPECT_DEATH(gauge.With({{"kind", "Pod"}}), "inconsistent label cardinality: expected 2 label values but got 1");
  // The number of labels fits here, so the check gets as far as the names.
  EXPECT_DEATH(gauge.With({{"kind", "Pod"}, {"severity", "soft"}}), "label name \"failure\" missing in label map");
}

TEST(GaugeTest, SetToCurrentTimeGivesSecondsSinceTheEpoch) {
  Gauge gauge("start_seconds", "help");
  auto seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  double before = seconds(Clock::now());
  gauge.SetToCurrentTime();
  double after = seconds(Clock::now());
  double value = GatherOne(gauge).families.at(0).metrics.at(0).value;
  // A double near 1.7e9 has steps of about 2.4e-7, so the margin of 1e-6 absorbs rounding.
  EXPECT_GE(value, before - 1e-6);
  EXPECT_LE(value, after + 1e-6);
  EXPECT_NE(value, std::floor(value));  // keeps the fraction of the second
}

}  // namespace
}  // namespace prom
