/*
 * Drives a registry through its whole path: collectors are registered by reference, a gather calls
 * them and merges what they emit into families, and the families are written out as text. A small
 * collector that notes its own calls makes the order of collection visible apart from the order of
 * the output. A collector registered twice shows up as an error of the gather, not of the
 * registration. The last test gathers the seeded benchmark data and checks its size against the
 * sample data it is added to.
 */
#include "prom/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/metric.h"
#include "metrics/sample_data.h"
#include "prom/text_format.h"
#include "seed/benchmark_seed.h"

namespace metrics {
namespace {

// Emits one gauge series and records the order in which collectors were called.
class Recorder final : public Metric {
 public:
  // Keeps a reference to the list, so the list has to outlive the recorder; several recorders
  // share one list to show their order.
  Recorder(std::string name, std::vector<std::string>& calls)
      : desc_(name, "help", prom::MetricType::kGauge, {}), calls_(calls) {}
  void Collect(prom::MetricSink& sink) override {
    calls_.push_back(desc_.name());
    sink.Add({desc_, {}, 1, std::nullopt});
  }

 private:
  prom::Desc desc_;
  std::vector<std::string>& calls_;
};

// Reports gather errors without stopping, then joins the text of the families in the order the
// gather returned them.
std::string Text(prom::Registry& registry) {
  prom::GatherResult result = registry.Gather();
  EXPECT_TRUE(result.errors.empty());
  std::string text;
  for (const prom::MetricFamily& family : result.families) prom::AppendTextFamily(text, family);
  return text;
}

TEST(RegistryTest, CollectsEveryCollectorInRegistrationOrderAndMergesTheirFamilies) {
  std::vector<std::string> calls;
  prom::Registry registry;
  // A registry without collectors gathers nothing and is no error.
  EXPECT_EQ(Text(registry), "");

  // Registered against the alphabet on purpose: the calls must come as zz, aa, while the text is
  // sorted by name as aa, zz.
  Recorder zz("zz", calls);
  Recorder aa("aa", calls);
  registry.Register(zz);
  registry.Register(aa);
  EXPECT_EQ(Text(registry), "# HELP aa help\n# TYPE aa gauge\naa 1\n# HELP zz help\n# TYPE zz gauge\nzz 1\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"zz", "aa"}));
}

TEST(RegistryTest, SameCollectorRegisteredTwiceFailsTheGather) {
  std::vector<std::string> calls;
  Recorder recorder("once", calls);
  prom::Registry registry;
  registry.Register(recorder);
  // The second registration is accepted in silence. The clash appears only when both calls emit
  // the same series, and then as a single error.
  registry.Register(recorder);
  prom::GatherResult result = registry.Gather();
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].Text(),
            "collected metric \"once\" { gauge:<value:1 > } was collected before with the same name and label values");
}

TEST(BenchmarkSeedTest, SpreadsResourcesOverKindsOnTopOfTheSampleData) {
  auto collector = NewSampleCollector();
  bench::SeedBenchmarkResources(*collector, 1000);
  prom::Registry registry;
  registry.Register(*collector);
  prom::GatherResult result = registry.Gather();
  ASSERT_TRUE(result.errors.empty());

  // Returns a reference into `result`, which must stay alive while it is used. An unknown name
  // throws, which fails the test with that name.
  auto family = [&result](const std::string& name) -> const prom::MetricFamily& {
    for (const prom::MetricFamily& f : result.families) {
      if (f.name == name) return f;
    }
    throw std::runtime_error("no family " + name);
  };
  // Two sample series, plus ten kinds with the 2 * 2 * 2 = 8 combinations of the three flags, make
  // 82. The sum works only if no seeded series coincides with a sample one.
  EXPECT_EQ(family("zelq_checkapply_total").metrics.size(), 2u + 10 * 8);
  double resources = 0;
  for (const prom::Metric& metric : family("zelq_resources").metrics) resources += metric.value;
  // The sample data holds one Deployment and two Pods, so the seeded 1000 bring the sum to 1003.
  EXPECT_EQ(resources, 3 + 1000);
  EXPECT_EQ(family("zelq_resources").metrics.back().labels[0].value, "Pod");
  // Each of the ten kinds adds a soft and a hard series to the two of the sample data: 22.
  EXPECT_EQ(family("zelq_failures").metrics.size(), 2u + 10 * 2);
}

}  // namespace
}  // namespace metrics
