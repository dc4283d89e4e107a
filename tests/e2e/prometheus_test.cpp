// A real Prometheus server scrapes the service, in the text format and, with native histograms
// enabled, in the protobuf format that it then negotiates.

#include "support/prometheus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/service.h"

namespace {

using namespace testing_support;

class PrometheusScrape : public ::testing::TestWithParam<ScrapeFormat> {};

TEST_P(PrometheusScrape, SampleValuesArriveAndTheTargetIsUp) {
  if (!PrometheusServer::Installed()) GTEST_SKIP() << "prometheus is not installed";
  Service service;
  PrometheusServer prometheus(ScrapeConfig("zelq", service.port()), GetParam().flags);
  ExpectSampleValues(prometheus, "zelq");
}

INSTANTIATE_TEST_SUITE_P(Formats, PrometheusScrape, ::testing::ValuesIn(ScrapeFormats()),
                         [](const auto& info) { return info.param.name; });

TEST(Promtool, FindsNothingToReportInTheScrapedText) {
  if (!std::filesystem::exists("/usr/bin/promtool")) GTEST_SKIP() << "promtool is not installed";
  Service service;
  TempDir dir;
  auto scraped = dir.Write("scrape.txt", HttpGet(service.port(), "/metrics").body);
  auto script = dir.Write("check.sh", "exec /usr/bin/promtool check metrics < '" + scraped.string() + "'\n");
  ProcessResult result = RunToEnd({"/bin/sh", script.string()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

}  // namespace
