#pragma once

// The service's routes: the health check, the metrics path, the live feed's POST /events, the landing
// page and the icon, each with what the HTTP server asks of it before serving it.

#include <memory>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/router.h"
#include "util/error.h"

namespace server {

class LiveFeed;

struct RouteHandlers {
  http::Handler healthz;
  http::Handler metrics;
  LiveFeed* live_feed = nullptr;  // "/events" is routed when it takes events over HTTP
};

// Refuses a metrics path that collides with another route or that no request could reach.
util::Error CheckRoutes(const std::string& metrics_path, const LiveFeed* live_feed);

// Routes "/healthz" (open to anyone), the metrics path, "/events", "/" (the landing page, linking
// the metrics path and the health check) and "/favicon.ico"; the metrics path has passed
// CheckRoutes. A scrape's cost grows with the number of resources; a batch of events may be a
// megabyte of lines, and only it keeps its body.
std::shared_ptr<http::Router> NewRouter(const std::string& metrics_path, RouteHandlers handlers, std::string_view name,
                                        std::string_view version);

}  // namespace server
