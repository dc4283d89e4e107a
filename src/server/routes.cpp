/*
 * Checks the configured metrics path against the fixed routes and builds the router. CheckRoutes
 * has to pass first, since NewRouter registers the path as given. Both ask TakesEvents about the
 * live feed, so "/events" is refused as a metrics path exactly when it would be routed. The
 * landing page and the icon are built once and owned by their handlers.
 */
#include "server/routes.h"

#include <vector>

#include "http/path.h"
#include "server/favicon.h"
#include "server/landing_page.h"
#include "server/live_feed.h"
#include "util/gotext.h"

namespace server {
namespace {

constexpr std::string_view kEventsPath = "/events";

// Paths that a metrics route would collide with or shadow, and paths that no request reaches: the
// router sees only clean, unescaped paths without a query.
util::Error CheckMetricsPath(const std::string& path) {
  auto invalid = [&path](std::string_view reason) {
    return util::Error("invalid metrics path " + util::Quote(path) + ": " + std::string(reason));
  };
  if (path.empty() || path[0] != '/' || path == "/" || path == "/healthz" || path == "/favicon.ico") {
    return invalid(R"(it must begin with "/" and differ from "/", "/healthz" and "/favicon.ico")");
  }
  // "/m?x" fails on its "?", and a path that cleaning would alter fails the first test.
  if (http::CleanPath(path) != path || path.find_first_of("?#%") != std::string::npos) {
    return invalid(R"(it must be a clean path without "?", "#" or "%")");
  }
  return {};
}

// A null feed counts as one that takes no events, so callers need no test of their own.
bool TakesEvents(const LiveFeed* live_feed) { return live_feed != nullptr && live_feed->http(); }

}  // namespace

util::Error CheckRoutes(const std::string& metrics_path, const LiveFeed* live_feed) {
  if (util::Error error = CheckMetricsPath(metrics_path)) return error;
  // Without events over HTTP, "/events" is free and may serve as the metrics path.
  if (TakesEvents(live_feed) && metrics_path == kEventsPath) {
    return util::Error("metrics path " + metrics_path + " is taken by live.http");
  }
  return {};
}

std::shared_ptr<http::Router> NewRouter(const std::string& metrics_path, RouteHandlers handlers, std::string_view name,
                                        std::string_view version) {
  // The "/events" closure keeps this raw pointer, so the feed must outlive the router and any
  // request being served through it.
  LiveFeed* live_feed = handlers.live_feed;
  auto router = std::make_shared<http::Router>();
  router->Handle("/healthz", std::move(handlers.healthz),
                 {.cost = http::HandlerCost::kQuick, .body_method = "", .is_public = true});
  router->Handle(metrics_path, std::move(handlers.metrics),
                 {.cost = http::HandlerCost::kVaries, .body_method = "", .is_public = false});
  if (TakesEvents(live_feed)) {
    router->Handle(std::string(kEventsPath),
                   [live_feed](http::ResponseWriter& w, const http::Request& r) { live_feed->ServeEvents(w, r); },
                   {.cost = http::HandlerCost::kSlow, .body_method = "POST", .is_public = false});
  }
  std::vector<LandingPageLinks> links = {{metrics_path, "Metrics"}, {"/healthz", "Health Check"}};
  // Registered without options, as is the icon below, so the router's defaults apply to both.
  router->Handle("/", [page = NewLandingPage("", name, links, version)](
                          http::ResponseWriter& w, const http::Request& r) { page.ServeHTTP(w, r); });
  router->Handle("/favicon.ico",
                 [icon = NewFavicon()](http::ResponseWriter& w, const http::Request& r) { icon.ServeHTTP(w, r); });
  return router;
}

}  // namespace server
