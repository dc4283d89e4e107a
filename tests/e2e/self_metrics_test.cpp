// With "self_metrics: true" the metrics path shows the service's own process figures and work
// beside the resource metrics.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/prometheus.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

const char kSelfMetrics[] = "self_metrics: true\n";

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The value of each series without labels.
std::map<std::string, double> UnlabelledValues(const std::string& body) {
  std::map<std::string, double> values;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    size_t blank = line.find(' ');
    if (line.empty() || line[0] == '#' || line.find('{') != std::string::npos || blank == std::string::npos) continue;
    values[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return values;
}

// What /proc shows of the process, read the way ps and top read it.
struct ProcFigures {
  double cpu_seconds = 0;
  double virtual_memory_bytes = 0;
  double resident_memory_bytes = 0;
  double open_fds = 0;
  double max_fds = 0;
  std::string max_address_space;
};

ProcFigures ReadProc(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  ProcFigures figures;
  std::string stat = ReadFile(proc / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field(3);  // numbered from 1 as in proc(5); 1 and 2 are before the name's end
  for (std::string value; fields >> value;) field.push_back(value);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  figures.cpu_seconds = (std::stod(field[14]) + std::stod(field[15])) / ticks;
  figures.virtual_memory_bytes = std::stod(field[23]);
  figures.resident_memory_bytes = std::stod(field[24]) * static_cast<double>(sysconf(_SC_PAGESIZE));
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(proc / "fd")) figures.open_fds++;
  std::istringstream limits(ReadFile(proc / "limits"));
  for (std::string line; std::getline(limits, line);) {
    std::istringstream words(line.substr(26));  // after the limit's name column
    if (line.starts_with("Max open files")) words >> figures.max_fds;
    if (line.starts_with("Max address space")) words >> figures.max_address_space;
  }
  return figures;
}

TEST(SelfMetrics, ProcessFiguresMatchProcAndRequestsAreCountedByRoute) {
  const double launched = Now();
  Service service(kSelfMetrics);
  const double listening = Now();
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  EXPECT_EQ(HttpGet(service.port(), "/no-such-page").status, 404);
  EXPECT_EQ(HttpGet(service.port(), "/x/../healthz").status, 301);
  EXPECT_EQ(HttpGet(service.port(), "/metrics").status, 200);
  // The second scrape, once every thread has served a request and the figures have settled.
  HttpResponse scrape = HttpGet(service.port(), "/metrics");
  ProcFigures proc = ReadProc(service.process().pid());
  ASSERT_EQ(scrape.status, 200);
  std::map<std::string, double> value = UnlabelledValues(scrape.body);

  EXPECT_NEAR(value["process_cpu_seconds_total"], proc.cpu_seconds, 0.05);
  EXPECT_NEAR(value["process_resident_memory_bytes"], proc.resident_memory_bytes, 2 << 20);
  EXPECT_NEAR(value["process_virtual_memory_bytes"], proc.virtual_memory_bytes, 16 << 20);
  // The scrape's own connection, which may still be open while /proc is read.
  EXPECT_NEAR(value["process_open_fds"], proc.open_fds, 1);
  EXPECT_EQ(value["process_max_fds"], proc.max_fds);
  if (proc.max_address_space == "unlimited") {
    EXPECT_EQ(value["process_virtual_memory_max_bytes"], 18446744073709551615.0);
  } else {
    EXPECT_EQ(value["process_virtual_memory_max_bytes"], std::stod(proc.max_address_space));
  }
  // The boot time in /proc is whole seconds.
  EXPECT_GE(value["process_start_time_seconds"], launched - 1);
  EXPECT_LE(value["process_start_time_seconds"], listening + 1);
  EXPECT_GE(value["zelq_exporter_connections_open"], 1);

  for (const char* line : {
           "zelq_exporter_build_info{version=\"1.0.0\"} 1\n",
           "zelq_exporter_http_requests_total{route=\"/healthz\",status=\"2xx\"} 2\n",
           "zelq_exporter_http_requests_total{route=\"/\",status=\"4xx\"} 1\n",
           "zelq_exporter_http_requests_total{route=\"none\",status=\"3xx\"} 1\n",
           "zelq_exporter_http_requests_total{route=\"/metrics\",status=\"2xx\"} 1\n",
           "zelq_exporter_log_write_failures_total 0\n",
           "zelq_resources{kind=\"Pod\"} 2\n",
       }) {
    EXPECT_THAT(scrape.body, HasSubstr(line));
  }
}

TEST(SelfMetrics, PromtoolFindsNothingToReport) {
  Service service(kSelfMetrics);
  TempDir dir;
  HttpGet(service.port(), "/healthz");
  auto scraped = dir.Write("scrape.txt", HttpGet(service.port(), "/metrics").body);
  ASSERT_THAT(ReadFile(scraped), HasSubstr("process_open_fds"));
  auto script = dir.Write("check.sh", "exec /usr/bin/promtool check metrics < '" + scraped.string() + "'\n");
  ProcessResult result = RunToEnd({"/bin/sh", script.string()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

class SelfMetricsScrape : public ::testing::TestWithParam<ScrapeFormat> {};

TEST_P(SelfMetricsScrape, PrometheusStoresThemBesideTheResourceMetrics) {
  if (!PrometheusServer::Installed()) GTEST_SKIP() << "prometheus is not installed";
  Service service(kSelfMetrics);
  PrometheusServer prometheus(ScrapeConfig("zelq", service.port()), GetParam().flags);
  ExpectSampleValues(prometheus, "zelq");
  for (const std::string query : {
           "process_resident_memory_bytes{job=\"zelq\"} > 1000000",
           "process_open_fds{job=\"zelq\"} > 3",
           "zelq_exporter_build_info{job=\"zelq\",version=\"1.0.0\"} == 1",
           "zelq_exporter_http_requests_total{job=\"zelq\",route=\"/metrics\",status=\"2xx\"} > 0",
           "rate(process_cpu_seconds_total{job=\"zelq\"}[1m]) >= 0",
       }) {
    EXPECT_THAT(prometheus.QueryUntilAnswered(query), HasSubstr("\"result\":[{")) << query;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SelfMetricsScrape, ::testing::ValuesIn(ScrapeFormats()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
