#pragma once

// What a scrape of a collector returns, in the text format, as a test sees it.

#include <string>
#include <vector>

#include "metrics/resource_state_collector.h"
#include "prom/registry.h"
#include "prom/text_format.h"

namespace live {

// The lines of the scrape, without their line ends.
inline std::vector<std::string> ScrapeLines(metrics::ResourceStateCollector& collector) {
  struct AsClientCollector final : prom::Collector {
    explicit AsClientCollector(metrics::ResourceStateCollector& c) : collector(c) {}
    void Collect(prom::MetricSink& sink) override { collector.Collect(sink); }
    metrics::ResourceStateCollector& collector;
  } client_collector(collector);
  prom::Registry registry;
  registry.Register(client_collector);
  std::string text;
  for (const prom::MetricFamily& family : registry.Gather().families) prom::AppendTextFamily(text, family);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace live
