#pragma once

// A real Prometheus server (Debian's 2.42) scraping the service, and what the end-to-end tests ask it.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/service.h"

namespace testing_support {

// The formats Prometheus scrapes in: text, and protobuf, which it negotiates once native histograms
// are enabled.
struct ScrapeFormat {
  std::string name;
  std::vector<std::string> flags;
  friend void PrintTo(const ScrapeFormat& format, std::ostream* out) { *out << format.name; }
};
const std::vector<ScrapeFormat>& ScrapeFormats();

// Prometheus on a free loopback port, scraping every second, its data in a scratch folder.
class PrometheusServer {
 public:
  static bool Installed();

  // `scrape_configs`: the items of the scrape_configs list, as YAML indented by two spaces.
  PrometheusServer(const std::string& scrape_configs, const std::vector<std::string>& flags);
  ~PrometheusServer();  // stops Prometheus with SIGTERM

  // Asks an instant query until it has a result (at most 30 s); returns the last response body.
  std::string QueryUntilAnswered(const std::string& query);
  // The last scrape error of the job's only target, once it has one (at most 30 s).
  std::string LastScrapeError(const std::string& job);

 private:
  TempDir dir_;
  int port_;
  std::optional<Process> process_;
};

// A static scrape configuration item for one target on 127.0.0.1; `settings` are further YAML
// lines of the item, indented by four spaces.
std::string ScrapeConfig(const std::string& job, int port, const std::string& settings = "");

// Expects the job's target to be up and the service's sample values to have arrived.
void ExpectSampleValues(PrometheusServer& prometheus, const std::string& job);

}  // namespace testing_support
