/*
 * Renders hand-built metric families and compares the text byte for byte, one test covering how
 * numbers are written and the other labels, escapes and appending. No registry takes part, so
 * label pairs appear in the order the test gives them.
 */
#include "prom/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace prom {
namespace {

MetricFamily GaugeWithValue(double value) {
  return {"g", "help", MetricType::kGauge, {Metric{{}, value, std::nullopt}}};
}

TEST(TextFormatTest, WritesValuesInShortestFormWithExponentOutsideTheUsualRange) {
  struct Case {
    double value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The switch to an exponent is pinned from both sides: 999999 stays plain while 1e6 becomes
  // 1e+06, and 0.0001 stays plain while 0.00001 becomes 1e-05. Negative zero loses its sign.
  const std::vector<Case> cases = {
      {1, "1"},
      {0, "0"},
      {-1, "-1"},
      {-0.0, "0"},
      {4, "4"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {999999, "999999"},
      {-123456, "-123456"},
      {1e6, "1e+06"},
      {-1234567, "-1.234567e+06"},
      {1734123456.789, "1.734123456789e+09"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.5, "123456.5"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendTextFamily(out, GaugeWithValue(c.value));
    EXPECT_EQ(out, "# HELP g help\n# TYPE g gauge\ng " + c.text + "\n") << c.text;
  }
}

TEST(TextFormatTest, WritesFamilyWithLabelsAndEscapes) {
  // Help text escapes backslash and newline but leaves quotes alone; label values escape all
  // three. The é passes through unchanged.
  MetricFamily family{"requests_total",
                      "Counts \"requests\" in C:\\temp\nsecond line",
                      MetricType::kCounter,
                      {
                          Metric{{{"code", "200"}, {"path", "/a\\b\"c\nd"}}, 3, std::nullopt},
                          Metric{{{"code", "500"}, {"path", "é"}}, 0.5, std::nullopt},
                      }};
  // Text already in the string must survive, since families are appended one after another.
  std::string out = "kept\n";
  AppendTextFamily(out, family);
  EXPECT_EQ(out,
            "kept\n"
            "# HELP requests_total Counts \"requests\" in C:\\\\temp\\nsecond line\n"
            "# TYPE requests_total counter\n"
            "requests_total{code=\"200\",path=\"/a\\\\b\\\"c\\nd\"} 3\n"
            "requests_total{code=\"500\",path=\"é\"} 0.5\n");
}

}  // namespace
}  // namespace prom
