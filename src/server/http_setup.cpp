#include <cstdio>

#include "exposition/body_cache.h"
#include "httpserver/server.h"
#include "logging/logger.h"
#include "metrics/registry.h"
#include "prom/registry.h"
#include "ratelimit/ratelimit.h"
#include "server/connection_limits.h"
#include "server/live_feed.h"
#include "server/ratelimit_step.h"
#include "server/routes.h"
#include "server/self_metrics.h"
#include "server/server.h"
#include "systemd/listen_sockets.h"
#include "tls/context_source.h"
#include "webconfig/access_handler.h"

namespace server {

util::Error Server::setupHttpServer() {
  util::Result<Routes> routes = Routes::New(
      CommonConfig.MetricsPath, [this](http::ResponseWriter& w, const http::Request& r) { healthzHandler(w, r); },
      [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); }, live_feed_.get());
  if (!routes.ok()) return routes.error;
  metrics::RegisterPrometheus(*promReg);

  if (options_.use_ratelimit) {
    util::Result<std::shared_ptr<ratelimit::RateLimiter>> limiter =
        ratelimit::NewRateLimiter(options_.rate_limit_interval, options_.rate_limit_size);
    if (!limiter.ok()) {
      logging::Errorf("ratelimit middleware init error: %v", limiter.error);
      logging::Warn("rate limiting is off: every request to the metrics path passes");
    }
    Use({Ratelimit(limiter.value, options_.rate_limit_interval, options_.rate_limit_size)});
  }

  std::string address = util::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  std::string scheme = tls_contexts_ ? "https" : "http";
  std::string listening = util::Sprintf("Listening and serving %s on [%s://%s]\n", Name, scheme, address);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  std::fflush(stdout);
  http::Handler serve = routes.value.Serve();
  httpserver::AdmissionCheck admit;
  if (web_config_) admit = webconfig::AccessControl(*web_config_);
  if (CommonConfig.SelfMetrics) {
    auto counts = std::make_shared<RequestCounts>(routes.value.CountLabels());
    self_metrics_ = std::make_unique<SelfMetrics>(Version, counts);
    promReg->Register(*self_metrics_);
    routes.value.CountRequests(std::move(counts), serve, admit);
  } else if (live_feed_) {
    // A live feed's answer changes only with its collector, and the graph start is the engine's.
    body_cache_ = std::make_unique<exposition::BodyCache>([] { return metrics::ExporterCollector().Version(); });
  }
  httpserver::TlsContexts tls;
  if (tls_contexts_) tls = [contexts = tls_contexts_] { return contexts->Current(); };
  auto http_server = std::make_unique<httpserver::Server>(address, std::move(serve),
                                                          ConnectionLimits(CommonConfig.Server), routes.value.CostOf(),
                                                          std::move(tls), std::move(admit), routes.value.KeepsBody());
  std::vector<int> passed_sockets = systemd::TakeListenSockets();
  if (passed_sockets.size() > 1) {
    return util::Error(
        util::Sprintf("socket activation: %d sockets passed, the service serves on one", passed_sockets.size()));
  }
  if (!passed_sockets.empty()) http_server->UseListener(passed_sockets.front());
  if (util::Error error = routes.value.AddPages(Name, Version)) return error;
  server = std::move(http_server);
  logging::Infof("Server is running on %s", address);
  return {};
}

}  // namespace server
