#pragma once

// The text body of one scrape of the sample data with `resources` extra resources.

#include <memory>
#include <string>

#include "metrics/sample_data.h"
#include "prom/registry.h"
#include "prom/text_format.h"
#include "seed/benchmark_seed.h"

namespace bench {

inline std::string Scrape(prom::Registry& registry) {
  const prom::GatherResult gathered = registry.Gather();
  std::string body;
  for (const prom::MetricFamily& family : gathered.families) prom::AppendTextFamily(body, family);
  return body;
}

// The collector and the registries that a scrape goes through.
class SampleScrape {
 public:
  explicit SampleScrape(int resources) : collector_(metrics::NewSampleCollector()) {
    bench::SeedBenchmarkResources(*collector_, resources);
    registry_.Register(*collector_);
  }
  SampleScrape(const SampleScrape&) = delete;
  SampleScrape& operator=(const SampleScrape&) = delete;

  std::string Body() { return Scrape(registry_); }

 private:
  decltype(metrics::NewSampleCollector()) collector_;
  prom::Registry registry_;
};

}  // namespace bench
