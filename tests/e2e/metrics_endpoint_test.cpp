// The metrics path as a scraper sees it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/service.h"

namespace {

using namespace testing_support;

const char kFirstScrape[] =
    "# HELP zelq_checkapply_total Number of CheckApply that have run.\n"
    "# TYPE zelq_checkapply_total counter\n"
    "zelq_checkapply_total{apply=\"false\",errorful=\"false\",eventful=\"true\",kind=\"Deployment\"} 1\n"
    "zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"Pod\"} 4\n"
    "# HELP zelq_failures Number of failing resources.\n"
    "# TYPE zelq_failures gauge\n"
    "zelq_failures{failure=\"hard\",kind=\"Deployment\"} 1\n"
    "zelq_failures{failure=\"soft\",kind=\"Pod\"} 2\n"
    "# HELP zelq_failures_total Total of failed resources.\n"
    "# TYPE zelq_failures_total counter\n"
    "zelq_failures_total{failure=\"hard\",kind=\"Deployment\"} 1\n"
    "zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 2\n"
    "# HELP zelq_graph_start_time_seconds Start time of the current graph since unix epoch in seconds.\n"
    "# TYPE zelq_graph_start_time_seconds gauge\n"
    "zelq_graph_start_time_seconds TIME\n"
    "# HELP zelq_resources Number of managed resources.\n"
    "# TYPE zelq_resources gauge\n"
    "zelq_resources{kind=\"Deployment\"} 1\n"
    "zelq_resources{kind=\"Pod\"} 2\n";

const char kTextContentType[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// Splits the body into the text with the time replaced by "TIME" and the time itself.
std::pair<std::string, double> WithoutTime(const std::string& body) {
  static const std::regex time_line(R"(zelq_graph_start_time_seconds (\d\.\d+e\+09)\n)");
  std::smatch match;
  if (!std::regex_search(body, match, time_line)) return {body, 0};
  std::string rest = body;
  rest.replace(static_cast<size_t>(match.position(1)), static_cast<size_t>(match.length(1)), "TIME");
  return {rest, std::stod(match[1])};
}

TEST(MetricsEndpoint, ScrapesReturnTheSampleDataWithARisingTime) {
  Service service;
  double before = static_cast<double>(time(nullptr)) - 1;
  HttpResponse first = HttpGet(service.port(), "/metrics");
  HttpResponse second = HttpGet(service.port(), "/metrics");

  for (const HttpResponse* response : {&first, &second}) {
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), kTextContentType);
    EXPECT_EQ(response->Header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(WithoutTime(response->body).first, kFirstScrape);
  }
  double first_time = WithoutTime(first.body).second;
  EXPECT_GE(first_time, before);
  EXPECT_LE(first_time, static_cast<double>(time(nullptr)) + 1);
  EXPECT_GE(WithoutTime(second.body).second, first_time);
}

TEST(MetricsEndpoint, EveryMethodGetsTheExpositionAndHeadNoBody) {
  Service service;
  HttpResponse post = HttpRequest(service.port(), "POST", "/metrics");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(WithoutTime(post.body).first, kFirstScrape);

  HttpResponse head = HttpRequest(service.port(), "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), kTextContentType);
  EXPECT_EQ(head.body, "");
  ASSERT_TRUE(head.Header("Content-Length"));
  // The time value's digits may differ in number from one scrape to the next.
  EXPECT_NEAR(std::stod(*head.Header("Content-Length")), static_cast<double>(post.body.size()), 4);
  EXPECT_TRUE(head.Header("Date"));
}

TEST(MetricsEndpoint, ConfiguredPathServesMetricsAndItsSubtreeWhenItEndsInASlash) {
  Service service("metricsPath: /probe/\n");
  EXPECT_EQ(WithoutTime(HttpGet(service.port(), "/probe/").body).first, kFirstScrape);
  EXPECT_EQ(WithoutTime(HttpGet(service.port(), "/probe/deeper").body).first, kFirstScrape);
  HttpResponse redirect = HttpGet(service.port(), "/probe?x=1");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "/probe/?x=1");
  EXPECT_EQ(HttpGet(service.port(), "/metrics").status, 404);
}

TEST(MetricsEndpoint, DefaultServiceAnswersOnPort9098) {
  if (WaitForPort(9098, std::chrono::milliseconds(1))) GTEST_SKIP() << "port 9098 is taken";
  TempDir dir;
  // Only the log file is moved into the scratch folder; everything else is the built-in default.
  auto config = dir.Write("c.yaml", "log:\n  log_path: " + (dir.path() / "x.log").string() + "\n");
  Process process({ZELQ_EXPORTER_BINARY, "--config=" + config.string()});
  ASSERT_TRUE(WaitForPort(9098));
  HttpResponse response = HttpGet(9098, "/metrics");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(WithoutTime(response.body).first, kFirstScrape);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait().exit_status, 0);
}

}  // namespace
