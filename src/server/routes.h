#pragma once

// The service's routes: the health check, the metrics path, the live feed's POST /events, the landing
// page and the icon; and what the HTTP server asks of a request's route before serving it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "httpserver/admission.h"
#include "httpserver/server.h"
#include "server/request_counts.h"
#include "util/error.h"

namespace server {

class LiveFeed;

class Routes {
 public:
  Routes() = default;  // no routes; New makes the service's
  // Checks the metrics path, then routes "/healthz", the metrics path and, when the live feed takes
  // events over HTTP (`live_feed` may be null), "/events".
  static util::Result<Routes> New(const std::string& metrics_path, http::Handler healthz, http::Handler metrics,
                                  LiveFeed* live_feed);

  // "/": the landing page, linking the metrics path and the health check; "/favicon.ico": the icon.
  util::Error AddPages(std::string_view name, std::string_view version);

  http::Handler Serve() const;
  // A scrape's cost grows with the number of resources; a batch of events may be a megabyte of lines.
  httpserver::CostOf CostOf() const;
  // Only a batch of events needs its body.
  httpserver::KeepsBody KeepsBody() const;

  // The labels of the request counts: each route, then "none" for the requests that the router
  // answers itself (redirects to a clean path, bad request targets).
  std::vector<std::string> CountLabels() const;
  // Counts the requests that `serve` answers or `admit` refuses, by route.
  void CountRequests(std::shared_ptr<RequestCounts> counts, http::Handler& serve,
                     httpserver::AdmissionCheck& admit) const;

 private:
  Routes(std::string metrics_path, bool takes_events);
  std::vector<std::string> Counted() const;

  std::shared_ptr<http::ServeMux> router_;
  std::string metrics_path_;
  bool takes_events_ = false;
};

}  // namespace server
