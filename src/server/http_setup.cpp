/*
 * Assembles the HTTP server from what earlier set-up left in the Server object. The metrics
 * handler, router, admission check, TLS source and limits are built in turn and moved into one
 * HttpServer, which is stored in `server` only at the end. An error return leaves that member
 * untouched, and connections are served only once Run calls ListenAndServe.
 */
#include <cstdio>

#include "exposition/body_cache.h"
#include "httpserver/server.h"
#include "logging/logger.h"
#include "metrics/resource_state_collector.h"
#include "prom/registry.h"
#include "ratelimit/ratelimit.h"
#include "server/access_handler.h"
#include "server/connection_limits.h"
#include "server/live_feed.h"
#include "server/ratelimit_step.h"
#include "server/routes.h"
#include "server/self_metrics.h"
#include "server/server.h"
#include "systemd/listen_sockets.h"
#include "tls/context_source.h"

namespace server {

util::Error Server::setupHttpServer() {
  // Checked before anything is registered or printed, so a clash of routes ends set-up without
  // side effects here.
  if (util::Error error = CheckRoutes(CommonConfig.MetricsPath, live_feed_.get())) return error;
  promReg->Register(*collector_);

  http::Handler metrics = [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); };
  if (options_.use_ratelimit) {
    util::Result<std::shared_ptr<ratelimit::RateLimiter>> limiter =
        ratelimit::NewRateLimiter(options_.rate_limit_interval, options_.rate_limit_size);
    if (!limiter.ok()) {
      logging::Errorf("ratelimit middleware init error: %v", limiter.error);
      logging::Warn("rate limiting is off: every request to the metrics path passes");
    }
    metrics = Ratelimit(std::move(metrics), limiter.value, options_.rate_limit_interval, options_.rate_limit_size);
  }

  std::string address = util::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  std::string scheme = tls_contexts_ ? "https" : "http";
  std::string listening = util::Sprintf("Listening and serving %s on [%s://%s]\n", Name, scheme, address);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  std::fflush(stdout);
  // The handlers capture `this` and the router gets a bare pointer to the live feed, so the Server
  // must outlive both.
  std::shared_ptr<http::Router> router =
      NewRouter(CommonConfig.MetricsPath,
                {.healthz = [this](http::ResponseWriter& w, const http::Request& r) { healthzHandler(w, r); },
                 .metrics = std::move(metrics),
                 .live_feed = live_feed_.get()},
                Name, Version);
  httpserver::AdmissionCheck admit;
  if (web_config_) admit = AccessControl(*web_config_);
  if (CommonConfig.SelfMetrics) {
    // One set of counts is shared by the collector that exports it, the router that counts handled
    // requests, and the wrapper that counts refusals, which never reach a handler. Its labels come
    // from the router, so the router must exist first.
    auto counts = std::make_shared<RequestCounts>(router->CountLabels());
    self_metrics_ = std::make_unique<SelfMetrics>(Version, counts);
    promReg->Register(*self_metrics_);
    CountRequests(*router, counts);
    if (admit) admit = CountingRefusals(std::move(admit), std::move(counts));
  } else if (live_feed_) {
    // A live feed's answer changes only with its collector, and the graph start is the engine's.
    body_cache_ = std::make_unique<exposition::BodyCache>([collector = collector_] { return collector->Version(); });
  }
  httpserver::TlsContexts tls;
  // Passes a function rather than a context, so that each call gets whichever one the source holds
  // at that moment. Without TLS it stays empty.
  if (tls_contexts_) tls = [contexts = tls_contexts_] { return contexts->Current(); };
  httpserver::Limits limits = ConnectionLimits(CommonConfig.Server);
  // A POST /events handler waits while its batch is applied, one batch at a time: one more worker
  // keeps as many as before free for scrapes.
  if (live_feed_ && live_feed_->http()) limits.worker_threads++;
  auto http_server = std::make_unique<httpserver::HttpServer>(httpserver::ServerOptions{
      .address = address,
      .router = std::move(router),
      .limits = limits,
      .tls = std::move(tls),
      .admit = std::move(admit),
  });
  std::vector<int> passed_sockets = systemd::TakeListenSockets();
  // No passed socket leaves the server on its configured address, one is served instead of it, and
  // two or more end set-up.
  if (passed_sockets.size() > 1) {
    return util::Error(
        util::Sprintf("socket activation: %d sockets passed, the service serves on one", passed_sockets.size()));
  }
  if (!passed_sockets.empty()) http_server->UseListener(passed_sockets.front());
  server = std::move(http_server);
  logging::Infof("Server is running on %s", address);
  return {};
}

}  // namespace server
