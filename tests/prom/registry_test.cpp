/*
 * Drives the registry with small functions that emit chosen readings, then compares the gathered
 * families, rendered as text, and the error texts with exact expectations. Each gathering through
 * the helper gets a fresh registry with one collector, so no family or series carries over from
 * one case to the next. The descriptions with bad or repeated label names are built without
 * complaint; the faults surface as errors in the gather result. The order in which readings are
 * emitted matters, because the first one of a name settles what later ones are checked against.
 */
#include "prom/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "prom/text_format.h"

namespace prom {
namespace {

// Emits whatever its function emits.
class FuncCollector final : public Collector {
 public:
  explicit FuncCollector(std::function<void(MetricSink&)> collect) : collect_(std::move(collect)) {}
  void Collect(MetricSink& sink) override { collect_(sink); }

 private:
  std::function<void(MetricSink&)> collect_;
};

// Values are given in the order of the Desc's label names, which need not be the order of output.
// Passing nullopt as the value makes a reading without one, which the error cases need.
void Emit(MetricSink& sink, const Desc& desc, const std::vector<std::string>& values, std::optional<double> value = 1) {
  sink.Add({desc, values, value, std::nullopt});
}

// The collector is declared before the registry and is therefore destroyed after it. Its function
// runs during Gather, while the caller's locals still exist, so the tests' lambdas can capture
// them by reference.
GatherResult GatherFrom(std::function<void(MetricSink&)> collect) {
  FuncCollector collector(std::move(collect));
  Registry registry;
  registry.Register(collector);
  return registry.Gather();
}

// Families are appended in the order given, with no sorting here, so the text shows the order that
// Gather chose.
std::string Text(const GatherResult& result) {
  std::string text;
  for (const MetricFamily& family : result.families) AppendTextFamily(text, family);
  return text;
}

std::vector<std::string> ErrorTexts(const GatherResult& result) {
  std::vector<std::string> texts;
  for (const util::Error& error : result.errors) texts.push_back(error.Text());
  return texts;
}

// Readings are emitted out of order on purpose. Label pairs come out by name: {"1", "b"} for zeta
// and alpha is written as alpha="b",zeta="1". Series with fewer labels go first, so x="z" precedes
// x="a",y="a"; among equal counts the values decide by bytes, giving B, a, ab, b, é. Two Descs may
// share the name "a" with different label names, as long as help and type agree.
TEST(RegistryTest, OrdersFamiliesLabelPairsAndSeries) {
  Desc b("b", "B.", MetricType::kGauge, {"zeta", "alpha"});
  Desc a_total("a_total", "A total.", MetricType::kCounter, {});
  Desc a_one("a", "A.", MetricType::kGauge, {"x"});
  Desc a_two("a", "A.", MetricType::kGauge, {"x", "y"});
  GatherResult result = GatherFrom([&](MetricSink& sink) {
    Emit(sink, b, {"1", "b"});
    Emit(sink, b, {"0", "é"});
    Emit(sink, b, {"2", "B"});
    Emit(sink, b, {"3", "ab"});
    Emit(sink, b, {"4", "a"});
    Emit(sink, b, {"5", "b"});
    Emit(sink, a_total, {});
    Emit(sink, a_two, {"a", "b"});
    Emit(sink, a_one, {"z"});
    Emit(sink, a_two, {"a", "a"});
    Emit(sink, a_one, {""});
  });
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(Text(result),
            "# HELP a A.\n# TYPE a gauge\n"
            "a{x=\"\"} 1\n"
            "a{x=\"z\"} 1\n"
            "a{x=\"a\",y=\"a\"} 1\n"
            "a{x=\"a\",y=\"b\"} 1\n"
            "# HELP a_total A total.\n# TYPE a_total counter\n"
            "a_total 1\n"
            "# HELP b B.\n# TYPE b gauge\n"
            "b{alpha=\"B\",zeta=\"2\"} 1\n"
            "b{alpha=\"a\",zeta=\"4\"} 1\n"
            "b{alpha=\"ab\",zeta=\"3\"} 1\n"
            "b{alpha=\"b\",zeta=\"1\"} 1\n"
            "b{alpha=\"b\",zeta=\"5\"} 1\n"
            "b{alpha=\"é\",zeta=\"0\"} 1\n");
}

TEST(RegistryTest, KeepsCreationTimeAndGathersNothingWithoutCollectors) {
  Desc counter("c_total", "C.", MetricType::kCounter, {});
  std::chrono::system_clock::time_point created{std::chrono::seconds(1700000000)};
  GatherResult result = GatherFrom([&](MetricSink& sink) { sink.Add({counter, {}, 2, created}); });
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(result.families[0].metrics[0].created, created);

  // A registry without collectors is a valid state and yields an empty result, not an error.
  Registry empty;
  GatherResult nothing = empty.Gather();
  EXPECT_TRUE(nothing.families.empty());
  EXPECT_TRUE(nothing.errors.empty());
}

TEST(RegistryTest, ReportsEveryCheckWithItsText) {
  Desc gauge("m", "h", MetricType::kGauge, {"a"});
  Desc other_help("m", "other", MetricType::kGauge, {"a"});
  Desc counter("m", "h", MetricType::kCounter, {"a"});
  Desc twice("m", "h", MetricType::kGauge, {"a", "a"});
  Desc invalid("m", "h", MetricType::kGauge, {"b", "1a"});
  Desc reserved("m", "h", MetricType::kGauge, {"__a"});
  Desc dashed("m", "h", MetricType::kGauge, {"a-b"});
  struct Case {
    std::string name;
    std::function<void(MetricSink&)> collect;
    std::string error;
  };
  // Each expected text is the complete error, including the reading printed with its labels sorted
  // by name and its value, so a change in wording or spacing breaks a case.
  const std::vector<Case> cases = {
      {"reading failed", [&](MetricSink& sink) { sink.AddError(gauge, util::Error("boom")); },
       "error collecting metric Desc{fqName: \"m\", help: \"h\", constLabels: {}, variableLabels: {a}}: boom"},
      {"other help",
       [&](MetricSink& sink) {
         Emit(sink, gauge, {"x"});
         // The first reading fixed the help of family m as "h", so this one is at fault although
         // its own Desc is consistent.
         Emit(sink, other_help, {"y"});
       },
       "collected metric m label:<name:\"a\" value:\"y\" > gauge:<value:1 >  has help \"other\" but should have \"h\""},
      {"counter after gauge",
       [&](MetricSink& sink) {
         Emit(sink, gauge, {"x"});
         // The value 2 shows up in the message, which proves that the rejected reading is printed
         // and not the one before it.
         Emit(sink, counter, {"y"}, 2);
       },
       "collected metric m label:<name:\"a\" value:\"y\" > counter:<value:2 >  should be a Gauge"},
      {"gauge after counter",
       [&](MetricSink& sink) {
         Emit(sink, counter, {"x"});
         Emit(sink, gauge, {"y"}, 0.5);
       },
       "collected metric m label:<name:\"a\" value:\"y\" > gauge:<value:0.5 >  should be a Counter"},
      {"no value, new family", [&](MetricSink& sink) { Emit(sink, gauge, {"x"}, std::nullopt); },
       "empty metric collected: label:<name:\"a\" value:\"x\" > "},
      {"no value, known family",
       [&](MetricSink& sink) {
         Emit(sink, gauge, {"x"});
         // The family exists by now, so the missing value is reported as a type mismatch. Without
         // the reading above, the same input gives "empty metric collected", as in the previous
         // case.
         Emit(sink, gauge, {"y"}, std::nullopt);
       },
       "collected metric m label:<name:\"a\" value:\"y\" >  should be a Gauge"},
      {"same label name twice",
       [&](MetricSink& sink) {
         Emit(sink, twice, {"1", "2"});
       },
       "collected metric \"m\" { label:<name:\"a\" value:\"1\" > label:<name:\"a\" value:\"2\" > gauge:<value:1 > } "
       "has two or more labels with the same name: a"},
      {"label name with leading digit",
       [&](MetricSink& sink) {
         // Sorting puts 1a ahead of b, so the message lists "y" before "x", the reverse of the
         // order passed here.
         Emit(sink, invalid, {"x", "y"});
       },
       "collected metric \"m\" { label:<name:\"1a\" value:\"y\" > label:<name:\"b\" value:\"x\" > gauge:<value:1 > } "
       "has a label with an invalid name: 1a"},
      {"reserved label name", [&](MetricSink& sink) { Emit(sink, reserved, {"x"}); },
       "collected metric \"m\" { label:<name:\"__a\" value:\"x\" > gauge:<value:1 > } has a label with an invalid "
       "name: __a"},
      {"label name with dash", [&](MetricSink& sink) { Emit(sink, dashed, {"x"}); },
       "collected metric \"m\" { label:<name:\"a-b\" value:\"x\" > gauge:<value:1 > } has a label with an invalid "
       "name: a-b"},
      {"value not utf8", [&](MetricSink& sink) { Emit(sink, gauge, {"a\xff"}); },
       "collected metric \"m\" { label:<name:\"a\" value:\"a\\xff\" > gauge:<value:1 > } "
       "has a label named \"a\" whose value is not utf8: \"a\\xff\""},
      {"same series twice",
       [&](MetricSink& sink) {
         Emit(sink, gauge, {"x"}, 1);
         // Name and label values alone identify a series. The differing value does not make it a
         // new one, and the message shows the second reading, with value 2.
         Emit(sink, gauge, {"x"}, 2);
       },
       "collected metric \"m\" { label:<name:\"a\" value:\"x\" > gauge:<value:2 > } "
       "was collected before with the same name and label values"},
  };
  for (const Case& c : cases) {
    // Comparing whole vectors also demands that a case yields exactly one error, with no follow-up
    // errors for the same reading.
    EXPECT_EQ(ErrorTexts(GatherFrom(c.collect)), std::vector<std::string>{c.error}) << c.name;
  }
}

TEST(RegistryTest, KeepsTheCauseOfAFailedReading) {
  Desc gauge("m", "h", MetricType::kGauge, {});
  util::Error cause("boom");
  GatherResult result = GatherFrom([&](MetricSink& sink) { sink.AddError(gauge, cause); });
  ASSERT_EQ(result.errors.size(), 1u);
  // The reported text wraps the cause in a longer message, so this checks that the original error
  // object can still be reached from it.
  EXPECT_TRUE(result.errors[0].Cause().SameAs(cause));
}

TEST(RegistryTest, ReportsErrorsInTheOrderFoundAndLeavesOutFamiliesWithoutSeries) {
  Desc first("first", "h", MetricType::kGauge, {"a"});
  Desc second("second", "h", MetricType::kGauge, {"a"});
  Desc fine("fine", "h", MetricType::kGauge, {});
  GatherResult result = GatherFrom([&](MetricSink& sink) {
    // This series is accepted and survives; its repeat two lines down is dropped with an error.
    Emit(sink, second, {"x"});
    Emit(sink, first, {"\xff"});
    Emit(sink, second, {"x"});
    Emit(sink, fine, {});
    // The bad reading of "first" above was rejected but still created its family, which is why
    // this error speaks of a Gauge and not of an empty metric. That family ends up with no series
    // and is left out of the text.
    Emit(sink, first, {"y"}, std::nullopt);
  });
  EXPECT_EQ(ErrorTexts(result),
            (std::vector<std::string>{
                "collected metric \"first\" { label:<name:\"a\" value:\"\\xff\" > gauge:<value:1 > } "
                "has a label named \"a\" whose value is not utf8: \"\\xff\"",
                "collected metric \"second\" { label:<name:\"a\" value:\"x\" > gauge:<value:1 > } "
                "was collected before with the same name and label values",
                "collected metric first label:<name:\"a\" value:\"y\" >  should be a Gauge",
            }));
  EXPECT_EQ(Text(result),
            "# HELP fine h\n# TYPE fine gauge\nfine 1\n# HELP second h\n# TYPE second gauge\nsecond{a=\"x\"} 1\n");
}

}  // namespace
}  // namespace prom
