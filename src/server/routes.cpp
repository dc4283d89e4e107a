#include "server/routes.h"

#include "http/path.h"
#include "logging/logger.h"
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
  if (http::CleanPath(path) != path || path.find_first_of("?#%") != std::string::npos) {
    return invalid(R"(it must be a clean path without "?", "#" or "%")");
  }
  return {};
}

}  // namespace

Routes::Routes(std::string metrics_path, bool takes_events)
    : router_(std::make_shared<http::ServeMux>()),
      metrics_path_(std::move(metrics_path)),
      takes_events_(takes_events) {}

util::Result<Routes> Routes::New(const std::string& metrics_path, http::Handler healthz, http::Handler metrics,
                                 LiveFeed* live_feed) {
  if (util::Error error = CheckMetricsPath(metrics_path)) return error;
  Routes routes(metrics_path, live_feed && live_feed->http());
  routes.router_->Handle("/healthz", std::move(healthz));
  routes.router_->Handle(metrics_path, std::move(metrics));
  if (routes.takes_events_ && metrics_path == kEventsPath) {
    return util::Error("metrics path " + metrics_path + " is taken by live.http");
  }
  if (routes.takes_events_) {
    routes.router_->Handle(std::string(kEventsPath), [live_feed](http::ResponseWriter& w, const http::Request& r) {
      live_feed->ServeEvents(w, r);
    });
  }
  return routes;
}

util::Error Routes::AddPages(std::string_view name, std::string_view version) {
  std::vector<LandingPageLinks> links = {{metrics_path_, "Metrics"}, {"/healthz", "Health Check"}};
  util::Result<LandingPageHandler> landing_page = NewLandingPage("", name, links, version);
  if (!landing_page.ok()) {
    logging::Errorf("Failed to create landing page: %v", landing_page.error);
    return landing_page.error;
  }
  router_->Handle("/", [page = std::move(landing_page.value)](http::ResponseWriter& w, const http::Request& r) {
    page.ServeHTTP(w, r);
  });
  router_->Handle("/favicon.ico",
                  [icon = NewFavicon()](http::ResponseWriter& w, const http::Request& r) { icon.ServeHTTP(w, r); });
  return {};
}

http::Handler Routes::Serve() const {
  return [router = router_](http::ResponseWriter& w, const http::Request& r) { router->Serve(w, r); };
}

httpserver::CostOf Routes::CostOf() const {
  return [router = router_, takes_events = takes_events_, path = metrics_path_](const http::Request& r) {
    if (takes_events && router->Routes(r, kEventsPath)) return httpserver::HandlerCost::kSlow;
    return router->Routes(r, path) ? httpserver::HandlerCost::kVaries : httpserver::HandlerCost::kQuick;
  };
}

httpserver::KeepsBody Routes::KeepsBody() const {
  return [router = router_, takes_events = takes_events_](const http::Request& r) {
    return takes_events && r.method == "POST" && router->Routes(r, kEventsPath);
  };
}

std::vector<std::string> Routes::Counted() const {
  std::vector<std::string> routes = {metrics_path_, "/healthz", "/favicon.ico", "/"};
  if (takes_events_) routes.insert(routes.begin() + 1, std::string(kEventsPath));
  return routes;
}

std::vector<std::string> Routes::CountLabels() const {
  std::vector<std::string> labels = Counted();
  labels.emplace_back("none");
  return labels;
}

void Routes::CountRequests(std::shared_ptr<RequestCounts> counts, http::Handler& serve,
                           httpserver::AdmissionCheck& admit) const {
  auto route_of = [router = router_, routes = Counted()](const http::Request& request) {
    size_t route = 0;
    while (route < routes.size() && !router->Routes(request, routes[route])) route++;
    return route;
  };
  if (admit) admit = CountingRefusals(std::move(admit), counts, route_of);
  serve = CountingRequests(std::move(serve), std::move(counts), std::move(route_of));
}

}  // namespace server
