// A real Prometheus server scrapes the service, in the text format and, with native histograms
// enabled, in the protobuf format that it then negotiates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

const char kPrometheus[] = "/usr/bin/prometheus";

std::string UrlEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class PrometheusScrape : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  // Asks Prometheus for an instant query until it has a result; returns the response body.
  std::string QueryUntilAnswered(int port, const std::string& query) {
    std::string body;
    for (int attempt = 0; attempt < 150; attempt++) {
      try {
        body = HttpGet(port, "/api/v1/query?query=" + UrlEncode(query)).body;
      } catch (const std::exception&) {
        body.clear();
      }
      if (body.find("\"result\":[{") != std::string::npos) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return body;
  }
};

TEST_P(PrometheusScrape, SampleValuesArriveAndTheTargetIsUp) {
  if (!std::filesystem::exists(kPrometheus)) GTEST_SKIP() << "prometheus is not installed";
  Service service;
  TempDir dir;
  auto config = dir.Write("prometheus.yml",
                          "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                          "scrape_configs:\n  - job_name: zelq\n    static_configs:\n"
                          "      - targets: ['127.0.0.1:" + std::to_string(service.port()) + "']\n");
  int port = FreePort();
  std::vector<std::string> argv = {kPrometheus, "--config.file=" + config.string(),
                                   "--storage.tsdb.path=" + (dir.path() / "data").string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port)};
  for (const std::string& flag : GetParam()) argv.push_back(flag);
  Process prometheus(argv);
  ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(20))) << prometheus.Stderr();

  struct Expected {
    std::string query;
    std::string value;
  };
  const std::vector<Expected> expected = {
      {"up{job=\"zelq\"}", "\"1\""},
      {"zelq_checkapply_total{kind=\"Pod\",apply=\"true\",eventful=\"false\",errorful=\"true\"}", "\"4\""},
      {"zelq_checkapply_total{kind=\"Deployment\",apply=\"false\",eventful=\"true\",errorful=\"false\"}", "\"1\""},
      {"zelq_resources{kind=\"Pod\"}", "\"2\""},
      {"zelq_resources{kind=\"Deployment\"}", "\"1\""},
      {"zelq_failures{kind=\"Pod\",failure=\"soft\"}", "\"2\""},
      {"zelq_failures{kind=\"Deployment\",failure=\"hard\"}", "\"1\""},
      {"zelq_failures_total{kind=\"Pod\",failure=\"soft\"}", "\"2\""},
      {"zelq_failures_total{kind=\"Deployment\",failure=\"hard\"}", "\"1\""},
      {"zelq_graph_start_time_seconds > 1700000000", "\""},
  };
  for (const Expected& check : expected) {
    std::string body = QueryUntilAnswered(port, check.query);
    EXPECT_THAT(body, HasSubstr("\"result\":[{")) << check.query;
    EXPECT_THAT(body, HasSubstr("," + check.value)) << check.query << "\n" << body;
  }
  prometheus.Signal(SIGTERM);
  prometheus.Wait(std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Formats, PrometheusScrape,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--enable-feature=native-histograms"}),
                         [](const auto& info) { return info.param.empty() ? "Text" : "Protobuf"; });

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
