/*
 * Runs Prometheus as a child process against a generated configuration and questions it over its
 * HTTP API. The constructor returns once the port accepts connections, which is before any scrape
 * need have happened, so the query methods poll until an answer appears or the polls run out.
 * Responses are searched as plain text, not parsed as JSON, so the search strings depend on the
 * API's compact output.
 */
#include "support/prometheus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

const char kPrometheus[] = "/usr/bin/prometheus";
// 150 polls with pauses of 200 ms make 30 s, not counting the time the requests take.
constexpr int kPolls = 150;
constexpr std::chrono::milliseconds kPollInterval(200);

// Percent-encodes all but letters, digits and "-", "_", ".", so that braces, quotes and "="
// survive in a query string: "{" becomes "%7B". The unsigned loop variable keeps the index into
// `hex` in range.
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

// The body of GET `target`, empty when Prometheus does not answer.
std::string GetBody(int port, const std::string& target) {
  // A failed request counts as an empty answer, so the polling callers simply try again.
  try {
    return HttpGet(port, target).body;
  } catch (const std::exception&) {
    return "";
  }
}

// The query with the job's label matcher added: "up{}" becomes "up{job="x"}".
std::string ForJob(std::string query, const std::string& job) {
  // The query must contain a "{"; the matcher goes right after the first one.
  size_t inside = query.find('{') + 1;
  // The comma is needed only when other matchers follow: "up{kind="a"}" becomes
  // "up{job="x",kind="a"}".
  query.insert(inside, "job=\"" + job + "\"" + (query[inside] == '}' ? "" : ","));
  return query;
}

}  // namespace

const std::vector<ScrapeFormat>& ScrapeFormats() {
  static const std::vector<ScrapeFormat> formats = {{"Text", {}}, {"Protobuf", {"--enable-feature=native-histograms"}}};
  return formats;
}

bool PrometheusServer::Installed() { return std::filesystem::exists(kPrometheus); }

PrometheusServer::PrometheusServer(const std::string& scrape_configs, const std::vector<std::string>& flags)
    : port_(FreePort()) {
  auto config = dir_.Write("prometheus.yml",
                           "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" + scrape_configs);
  std::vector<std::string> argv = {kPrometheus, "--config.file=" + config.string(),
                                   "--storage.tsdb.path=" + (dir_.path() / "data").string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
  argv.insert(argv.end(), flags.begin(), flags.end());
  // If the wait below fails and the constructor throws, this class's destructor does not run, but
  // the member's own destructor still kills the child.
  process_.emplace(argv);
  if (!WaitForPort(port_, std::chrono::seconds(20))) {
    throw std::runtime_error("prometheus did not listen; stderr: " + process_->Stderr());
  }
}

PrometheusServer::~PrometheusServer() {
  process_->Signal(SIGTERM);
  // Allows 10 s for an orderly stop, after which Wait kills the process.
  process_->Wait(std::chrono::seconds(10));
}

std::string PrometheusServer::QueryUntilAnswered(const std::string& query) {
  std::string body;
  for (int poll = 0; poll < kPolls; poll++) {
    body = GetBody(port_, "/api/v1/query?query=" + UrlEncode(query));
    // A query without matches answers with an empty list, "[]", so "[{" means at least one series.
    if (body.find("\"result\":[{") != std::string::npos) return body;
    std::this_thread::sleep_for(kPollInterval);
  }
  // The last body goes back even without a result, so that a failing test can show it.
  return body;
}

std::string PrometheusServer::LastScrapeError(const std::string& job) {
  const std::string pool = "\"scrapePool\":\"" + job + "\"";
  const std::string error_key = "\"lastError\":\"";
  for (int poll = 0; poll < kPolls; poll++) {
    std::string body = GetBody(port_, "/api/v1/targets");
    size_t start = body.find(pool);
    // Starting from the job's pool skips the errors of targets listed before it.
    if (start != std::string::npos) start = body.find(error_key, start);
    if (start != std::string::npos) {
      start += error_key.size();
      // Finds the closing quote. A backslash is skipped with the character after it, so an escaped
      // quote does not end the text, and the result keeps its JSON escapes.
      size_t end = start;
      while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
      // An empty error means that no scrape has failed yet, so polling goes on.
      if (end > start) return body.substr(start, end - start);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return "";
}

std::string ScrapeConfig(const std::string& job, int port, const std::string& settings) {
  return "  - job_name: " + job + "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) +
         "']\n" + settings;
}

void ExpectSampleValues(PrometheusServer& prometheus, const std::string& job) {
  struct Expected {
    std::string query;
    std::string value;
  };
  // Values keep their JSON quotes so that 1 does not match 14. The start time varies from run to
  // run, so there the query's own comparison does the checking and the value is just an opening
  // quote.
  const std::vector<Expected> expected = {
      {"up{}", "\"1\""},
      {"zelq_checkapply_total{kind=\"Pod\",apply=\"true\",eventful=\"false\",errorful=\"true\"}", "\"4\""},
      {"zelq_checkapply_total{kind=\"Deployment\",apply=\"false\",eventful=\"true\",errorful=\"false\"}", "\"1\""},
      {"zelq_resources{kind=\"Pod\"}", "\"2\""},
      {"zelq_resources{kind=\"Deployment\"}", "\"1\""},
      {"zelq_failures{kind=\"Pod\",failure=\"soft\"}", "\"2\""},
      {"zelq_failures{kind=\"Deployment\",failure=\"hard\"}", "\"1\""},
      {"zelq_failures_total{kind=\"Pod\",failure=\"soft\"}", "\"2\""},
      {"zelq_failures_total{kind=\"Deployment\",failure=\"hard\"}", "\"1\""},
      {"zelq_graph_start_time_seconds{} > 1700000000", "\""},
  };
  for (const Expected& check : expected) {
    std::string query = ForJob(check.query, job);
    std::string body = prometheus.QueryUntilAnswered(query);
    EXPECT_THAT(body, ::testing::HasSubstr("\"result\":[{")) << query;
    // In a sample the value follows the timestamp and a comma, hence the comma in front.
    EXPECT_THAT(body, ::testing::HasSubstr("," + check.value)) << query << "\n" << body;
  }
}

}  // namespace testing_support
