// The packaged Grafana dashboard: every panel's query, and every variable's, returns a series from a
// real Prometheus that scrapes the service while a feed sends it data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/prometheus.h"
#include "support/service.h"
#include "support/unix_socket.h"

namespace {

using namespace testing_support;

// What Grafana would put in place of the dashboard's variables for this one target.
std::string Expanded(std::string query) {
  static const std::vector<std::pair<std::regex, std::string>> kValues = {{std::regex(R"(\$__rate_interval)"), "1m"},
                                                                          {std::regex(R"(\$job\b)"), "zelq"},
                                                                          {std::regex(R"(\$instance\b)"), ".+"}};
  for (const auto& [variable, value] : kValues) query = std::regex_replace(query, variable, value);
  return query;
}

// The queries of the panels, and the series selectors of the variables' label_values(SELECTOR, LABEL).
std::vector<std::string> Queries(const nlohmann::json& dashboard) {
  std::vector<std::string> queries;
  for (const nlohmann::json& panel : dashboard.at("panels")) {
    if (panel.at("type") == "row") continue;
    EXPECT_FALSE(panel.at("targets").empty()) << panel.at("title");
    for (const nlohmann::json& target : panel.at("targets")) queries.push_back(target.at("expr"));
  }
  static const std::regex kLabelValues(R"(^label_values\((.+), *\w+\)$)");
  for (const nlohmann::json& variable : dashboard.at("templating").at("list")) {
    if (variable.at("type") != "query") continue;
    std::smatch match;
    std::string definition = variable.at("definition");
    EXPECT_TRUE(std::regex_match(definition, match, kLabelValues)) << definition;
    queries.push_back(match[1]);
  }
  return queries;
}

TEST(DashboardTest, EveryQueryReturnsASeries) {
  if (!PrometheusServer::Installed()) GTEST_SKIP() << "prometheus is not installed";
  auto dashboard = nlohmann::json::parse(ReadFile(ZELQ_SOURCE_DIR "/dist/zelq-exporter.dashboard.json"));
  std::vector<std::string> queries = Queries(dashboard);
  ASSERT_GE(queries.size(), 10u);

  TempDir folder;
  const auto socket = folder.path() / "events.sock";
  Service service("self_metrics: true\nlive:\n  socket: " + socket.string() + "\n");
  SendOverSocket(socket, R"({"type":"graph","start_time":1700000000}
{"type":"managed","kind":"Pod","count":2}
{"type":"state","name":"web-1","kind":"Pod","state":"hard"}
{"type":"checkapply","kind":"Pod","apply":true,"eventful":true,"errorful":true}
{"type":"nope"}
)");
  PrometheusServer prometheus(ScrapeConfig("zelq", service.port()), {});
  for (const std::string& query : queries) {
    std::string expanded = Expanded(query);
    EXPECT_EQ(expanded.find('$'), std::string::npos) << "a variable the test does not know: " << query;
    EXPECT_THAT(prometheus.QueryUntilAnswered(expanded), ::testing::HasSubstr("\"result\":[{")) << expanded;
  }
}

}  // namespace
