/*
 * Checks the service's metrics about itself: the process figures, the request counts by route and
 * status class, and the event counters. Gather scrapes a collector through a registry and keeps
 * the families both as values and as text. The last test covers the other end, where CountRequests
 * makes a router's handlers feed a RequestCounts. Event counters belong to the process and may
 * already have grown in other tests, so they are compared before and after.
 */
#include "server/self_metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prom/registry.h"
#include "prom/text_format.h"
#include "selfstats/counters.h"
#include "server/request_counts.h"
#include "support/fake_http.h"

namespace server {
namespace {

using testing_support::RecordingWriter;
using testing_support::RequestFor;

// The same scrape in two forms: families by name to check type and help, text to check whole
// sample lines.
struct Scrape {
  std::map<std::string, prom::MetricFamily> families;
  std::string text;
};

// Uses a new registry each time, so one collector can be scraped repeatedly without being
// registered twice.
Scrape Gather(SelfMetrics& collector) {
  prom::Registry registry;
  registry.Register(collector);
  prom::GatherResult result = registry.Gather();
  // The first error is read only when the expectation fails, so an empty list does no harm.
  EXPECT_TRUE(result.errors.empty()) << result.errors.front().Text();
  Scrape scrape;
  for (prom::MetricFamily& family : result.families) {
    // The text has to be made first, because the next line moves the family's contents away.
    prom::AppendTextFamily(scrape.text, family);
    scrape.families.emplace(family.name, std::move(family));
  }
  return scrape;
}

TEST(SelfMetricsTest, ProcessFamiliesHaveTheNamesTypesAndHelpOfTheClientLibraries) {
  SelfMetrics collector("1.2.3", std::make_shared<RequestCounts>(std::vector<std::string>{"/metrics"}));
  Scrape scrape = Gather(collector);
  struct Expected {
    std::string name;
    prom::MetricType type;
    std::string help;
  };
  const std::vector<Expected> expected = {
      {"process_cpu_seconds_total", prom::MetricType::kCounter, "Total user and system CPU time spent in seconds."},
      {"process_open_fds", prom::MetricType::kGauge, "Number of open file descriptors."},
      {"process_max_fds", prom::MetricType::kGauge, "Maximum number of open file descriptors."},
      {"process_virtual_memory_bytes", prom::MetricType::kGauge, "Virtual memory size in bytes."},
      {"process_virtual_memory_max_bytes", prom::MetricType::kGauge,
       "Maximum amount of virtual memory available in bytes."},
      {"process_resident_memory_bytes", prom::MetricType::kGauge, "Resident memory size in bytes."},
      {"process_start_time_seconds", prom::MetricType::kGauge,
       "Start time of the process since unix epoch in seconds."},
  };
  for (const Expected& family : expected) {
    SCOPED_TRACE(family.name);
    auto found = scrape.families.find(family.name);
    // Ends the test if the family is missing, since the lines below go through the iterator.
    ASSERT_NE(found, scrape.families.end());
    EXPECT_EQ(found->second.type, family.type);
    EXPECT_EQ(found->second.help, family.help);
    ASSERT_EQ(found->second.metrics.size(), 1u);
    EXPECT_TRUE(found->second.metrics[0].labels.empty());
  }
  // The newlines at both ends make this match a whole line, value included.
  EXPECT_NE(scrape.text.find("\nzelq_exporter_build_info{version=\"1.2.3\"} 1\n"), std::string::npos) << scrape.text;
}

TEST(SelfMetricsTest, ShowsTheCountsOfTheServicesWork) {
  auto requests = std::make_shared<RequestCounts>(std::vector<std::string>{"/metrics", "/healthz", "none"});
  SelfMetrics collector("1.0.0", requests);
  // Taken before anything is counted, to show that unused routes have no series and to give the
  // event counter its starting value.
  const std::string before = Gather(collector).text;
  EXPECT_EQ(before.find("zelq_exporter_http_requests_total{"), std::string::npos)
      << "a route that has answered nothing has no series";

  // The first argument is the route's position in the list above, so 0 is "/metrics" and 2 is
  // "none". Four calls make three series, as the two with status 200 fall together under 2xx.
  requests->Count(0, 200);
  requests->Count(0, 200);
  requests->Count(0, 429);
  requests->Count(2, 301);
  selfstats::Count(selfstats::Event::kLiveLineRefused, 3);
  std::string after = Gather(collector).text;
  for (const char* line : {
           "zelq_exporter_http_requests_total{route=\"/metrics\",status=\"2xx\"} 2\n",
           "zelq_exporter_http_requests_total{route=\"/metrics\",status=\"4xx\"} 1\n",
           "zelq_exporter_http_requests_total{route=\"none\",status=\"3xx\"} 1\n",
       }) {
    EXPECT_NE(after.find(line), std::string::npos) << line << after;
  }
  // The route is known to the collector but was never counted, so it stays out even when others
  // appear.
  EXPECT_EQ(after.find("route=\"/healthz\""), std::string::npos);
  // Finds a sample without labels: the newline before the name passes over the HELP and TYPE
  // lines, and the space after it rules out longer names. The 2 added to the length stands for
  // these two characters. A missing sample gives -1, which no counter can have.
  auto value_of = [](const std::string& text, const std::string& name) {
    size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
  };
  // If the sample were missing from both texts, this would compare -1 with 2 and fail.
  EXPECT_EQ(value_of(after, "zelq_exporter_live_lines_refused_total"),
            value_of(before, "zelq_exporter_live_lines_refused_total") + 3);
  for (const char* counter : {"zelq_exporter_connections_shed_total", "zelq_exporter_tls_handshake_failures_total",
                              "zelq_exporter_authentication_failures_total",
                              "zelq_exporter_rate_limited_requests_total", "zelq_exporter_log_write_failures_total",
                              "zelq_exporter_live_lines_applied_total", "zelq_exporter_state_save_failures_total"}) {
    // Other tests may have raised these counters, so only their presence is checked.
    EXPECT_GE(value_of(after, counter), 0) << counter << " is missing";
  }
}

// Counting follows what the client is told: the first status written, or 200 if the handler sets
// none before its body or writes nothing.
TEST(CountingRequestsTest, CountsTheStatusThatTheHandlerAnswered) {
  struct Case {
    std::string name;
    http::Handler handler;
    // Position among the status classes, which start at 1xx: 404 is 3, 200 is 1 and 500 is 4.
    size_t status_class;
  };
  const std::vector<Case> cases = {
      {"status set", [](http::ResponseWriter& w, const http::Request&) { w.WriteHeader(404); }, 3},
      {"body only", [](http::ResponseWriter& w, const http::Request&) { w.Write("x"); }, 1},
      {"nothing written", [](http::ResponseWriter&, const http::Request&) {}, 1},
      {"first status wins",
       [](http::ResponseWriter& w, const http::Request&) {
         w.WriteHeader(500);
         // Comes too late to change the answer, so the request counts as 5xx.
         w.WriteHeader(200);
       },
       4},
      {"body before status",
       [](http::ResponseWriter& w, const http::Request&) {
         // Writing the body settles the status as 200, and the 503 after it has no effect.
         w.Write("x");
         w.WriteHeader(503);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Router router;
    router.Handle("/a", c.handler);
    // A second route with the same handler shows that the count goes to the route requested, not
    // simply to the first.
    router.Handle("/b", c.handler);
    // Both routes must be registered by now, as the labels taken here fix which positions can be
    // counted.
    auto counts = std::make_shared<RequestCounts>(router.CountLabels());
    CountRequests(router, counts);
    RecordingWriter writer;
    const http::Request request = RequestFor("GET", "/b");
    (*router.Resolve(request).handler)(writer, request);
    for (size_t route = 0; route < counts->routes().size(); route++) {
      for (size_t status_class = 0; status_class < RequestCounts::kStatusClasses.size(); status_class++) {
        // Looks at the whole table: one request to "/b" gives a single 1 in row 1, and a count in
        // a wrong place fails as well.
        EXPECT_EQ(counts->Total(route, status_class), route == 1 && status_class == c.status_class ? 1u : 0u)
            << route << " " << status_class;
      }
    }
  }
}

}  // namespace
}  // namespace server
