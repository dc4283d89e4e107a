/*
 * Builds the descriptors of the service's own metrics once, in the constructor, and on each
 * Collect reads the current figures and adds them to the sink. Samples go through Emit, which
 * drops absent values, so a start time that could not be determined gives no sample. Event
 * counters are tied to their enum by position: EventCounters makes the descriptors in numeric
 * order and Collect casts each index back to an event. Request totals come from the shared
 * RequestCounts, which this code only reads.
 */
#include "server/self_metrics.h"

#include <array>
#include <utility>

#include "selfstats/counters.h"
#include "selfstats/process_stats.h"
#include "util/panic.h"

namespace server {
namespace {

using prom::MetricType;
using selfstats::Event;

prom::Desc Gauge(std::string name, std::string help, std::vector<std::string> labels = {}) {
  return prom::Desc(std::move(name), std::move(help), MetricType::kGauge, std::move(labels));
}

prom::Desc Counter(std::string name, std::string help, std::vector<std::string> labels = {}) {
  return prom::Desc(std::move(name), std::move(help), MetricType::kCounter, std::move(labels));
}

// A switch, so that the compiler reports an event without a family.
prom::Desc EventCounter(Event event) {
  switch (event) {
    case Event::kConnectionShed:
      return Counter("zelq_exporter_connections_shed_total",
                     "Client connections closed to make room for new ones, at the connection cap or out of file "
                     "descriptors.");
    case Event::kTlsHandshakeFailure:
      return Counter("zelq_exporter_tls_handshake_failures_total",
                     "TLS handshakes that clients began and that did not complete.");
    case Event::kAuthenticationFailure:
      return Counter("zelq_exporter_authentication_failures_total",
                     "Requests refused for missing or wrong basic authentication credentials.");
    case Event::kRateLimited:
      return Counter("zelq_exporter_rate_limited_requests_total",
                     "Requests to the metrics path refused by the rate limiter.");
    case Event::kLogWriteFailure:
      return Counter("zelq_exporter_log_write_failures_total", "Log entries dropped because writing them failed.");
    case Event::kLiveLineApplied: return Counter("zelq_exporter_live_lines_applied_total", "Live feed lines applied.");
    case Event::kLiveLineRefused:
      return Counter("zelq_exporter_live_lines_refused_total", "Live feed lines refused with an error.");
    case Event::kStateSaveFailure:
      return Counter("zelq_exporter_state_save_failures_total",
                     "Saves of the live feed's state file that failed; the previous file stays.");
  }
  // Reached when the value matches no case, for instance if kEventCount were larger than the
  // number of enumerators. Panic must not return, as there is no descriptor to give back.
  util::Panic("no metric family for a self-metrics event");
}

std::vector<prom::Desc> EventCounters() {
  std::vector<prom::Desc> descs;
  descs.reserve(selfstats::kEventCount);
  // Relies on the events being numbered from 0 without gaps, since position i must hold the
  // descriptor of event i.
  for (int event = 0; event < selfstats::kEventCount; event++) descs.push_back(EventCounter(static_cast<Event>(event)));
  return descs;
}

// A plain number becomes a filled optional, so a counter at zero is still emitted; only an empty
// optional is skipped. The label values must follow the order of the labels in `desc`, and the
// span only borrows them, so the caller keeps the strings alive during the call.
void Emit(prom::MetricSink& sink, const prom::Desc& desc, std::optional<double> value,
          std::span<const std::string> label_values = {}) {
  if (value) sink.Add({desc, label_values, value, std::nullopt});
}

}  // namespace

// The start time is read once, as it does not change while the process runs; if it is empty here,
// it stays empty for the life of the object. `requests` must not be null, because CollectRequests
// dereferences it without a test.
SelfMetrics::SelfMetrics(std::string version, std::shared_ptr<const RequestCounts> requests)
    : version_(std::move(version)),
      requests_(std::move(requests)),
      start_time_(selfstats::ProcessStartTime()),
      cpu_seconds_(Counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.")),
      open_fds_(Gauge("process_open_fds", "Number of open file descriptors.")),
      max_fds_(Gauge("process_max_fds", "Maximum number of open file descriptors.")),
      virtual_memory_(Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.")),
      virtual_memory_max_(
          Gauge("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.")),
      resident_memory_(Gauge("process_resident_memory_bytes", "Resident memory size in bytes.")),
      start_time_seconds_(
          Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.")),
      build_info_(Gauge("zelq_exporter_build_info",
                        "A metric with a constant '1' value labeled by the version of zelq_exporter.", {"version"})),
      requests_total_(Counter("zelq_exporter_http_requests_total", "HTTP requests answered, by route and status class.",
                              {"route", "status"})),
      connections_open_(Gauge("zelq_exporter_connections_open", "Client connections open.")),
      events_(EventCounters()) {}

// The values are read one after another and not as one snapshot, so counters can move between two
// reads of the same scrape.
void SelfMetrics::Collect(prom::MetricSink& sink) {
  CollectProcess(sink);
  // The single version string is viewed as a span of length 1, which fills the one label,
  // "version".
  Emit(sink, build_info_, 1, std::span(&version_, 1));
  CollectRequests(sink);
  Emit(sink, connections_open_, static_cast<double>(selfstats::OpenConnections()));
  for (size_t i = 0; i < events_.size(); i++) {
    // A double holds whole counts exactly up to 2^53.
    Emit(sink, events_[i], static_cast<double>(selfstats::Total(static_cast<Event>(i))));
  }
}

void SelfMetrics::CollectProcess(prom::MetricSink& sink) const {
  // One snapshot supplies the figures below except the start time, which was kept from
  // construction.
  selfstats::ProcessSnapshot process = selfstats::TakeProcessSnapshot();
  Emit(sink, cpu_seconds_, process.cpu_seconds);
  Emit(sink, open_fds_, process.open_fds);
  Emit(sink, max_fds_, process.max_fds);
  Emit(sink, virtual_memory_, process.virtual_memory_bytes);
  Emit(sink, virtual_memory_max_, process.virtual_memory_max_bytes);
  Emit(sink, resident_memory_, process.resident_memory_bytes);
  Emit(sink, start_time_seconds_, start_time_);
}

// Only the route and status pairs that have answered a request get a series.
void SelfMetrics::CollectRequests(prom::MetricSink& sink) const {
  const std::vector<std::string>& routes = requests_->routes();
  for (size_t route = 0; route < routes.size(); route++) {
    for (size_t status_class = 0; status_class < RequestCounts::kStatusClasses.size(); status_class++) {
      // Read once into a local, so the value tested against zero is the one emitted even if a
      // request is counted meanwhile.
      uint64_t total = requests_->Total(route, status_class);
      // With 4 routes the loops look at 4 * 5 = 20 totals; a route that has answered only 200 and
      // 404 gives two series, "2xx" and "4xx".
      if (total == 0) continue;
      // The order, route then status, matches the labels declared for requests_total_.
      const std::array<std::string, 2> labels = {routes[route],
                                                 std::string(RequestCounts::kStatusClasses[status_class])};
      Emit(sink, requests_total_, static_cast<double>(total), labels);
    }
  }
}

}  // namespace server
