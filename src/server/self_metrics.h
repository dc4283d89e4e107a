#pragma once

// The service's own metrics, offered with "self_metrics: true": the process figures under the names
// that Prometheus client libraries give them, the build, and counts of the service's work. Every
// value is read when a scrape asks for it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/desc.h"
#include "server/request_counts.h"

namespace server {

class SelfMetrics final : public prom::Collector {
 public:
  SelfMetrics(std::string version, std::shared_ptr<const RequestCounts> requests);
  void Collect(prom::MetricSink& sink) override;

 private:
  void CollectProcess(prom::MetricSink& sink) const;
  void CollectRequests(prom::MetricSink& sink) const;

  const std::string version_;
  const std::shared_ptr<const RequestCounts> requests_;
  const std::optional<double> start_time_;
  const prom::Desc cpu_seconds_;
  const prom::Desc open_fds_;
  const prom::Desc max_fds_;
  const prom::Desc virtual_memory_;
  const prom::Desc virtual_memory_max_;
  const prom::Desc resident_memory_;
  const prom::Desc start_time_seconds_;
  const prom::Desc build_info_;
  const prom::Desc requests_total_;
  const prom::Desc connections_open_;
  const std::vector<prom::Desc> events_;  // in the order of selfstats::Event
};

}  // namespace server
