#include "server/server.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/options.h"
#include "config/byte_size.h"
#include "config/config_file.h"
#include "exposition/exposition.h"
#include "http/path.h"
#include "http/router.h"
#include "httpserver/limits.h"
#include "httpserver/server.h"
#include "logging/file_rotator.h"
#include "logging/logger.h"
#include "logging/setup.h"
#include "metrics/registry.h"
#include "prom/registry.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/health.h"
#include "server/landing_page.h"
#include "server/live_feed.h"
#include "server/ratelimit_step.h"
#include "server/request_counts.h"
#include "server/self_metrics.h"
#include "server/signals.h"
#include "systemd/listen_sockets.h"
#include "tls/context_source.h"
#include "webconfig/access_handler.h"

namespace server {

Server::Server(std::string_view name, std::string_view version)
    : Name(name),
      Version(version.empty() ? ZELQ_VERSION : version),
      CommonConfig(config::kDefaultConfig),
      promReg(std::make_unique<prom::Registry>()),
      exit_signal_closed_(ExitSignal.get_future().share()) {}

Server::~Server() = default;

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version) {
  return std::make_unique<Server>(name, version);
}

void Server::PrintVersion() { logging::Infof("%s version: %s\n", Name, Version); }

void Server::parse() { cli::ParseProcessArguments(); }

util::Error Server::loadConfig() { return config::LoadConfig(cli::Values().config, CommonConfig); }

util::Error Server::SetUp() {
  parse();
  // A refused config file ends set-up once the log is there to record why.
  util::Error config_refused = loadConfig();
  if (util::Error error = setupLog()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  if (config_refused) {
    logging::Errorf("SetUp error: %v", config_refused);
    return config_refused;
  }
  if (util::Error error = SetUpWebConfig()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  if (util::Error error = SetUpLiveFeed()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  if (util::Error error = setupHttpServer()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  if (util::Error error = config::Unpack(cli::Values().config, ExporterConfig)) {
    logging::Error("Failed to unpack config: ", error);
    logging::Info("Use default config");
  }
  if (!cli::Values().scrape_uri.empty()) {
    logging::Info("Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = cli::Values().scrape_uri;
  }
  return {};
}

util::Error Server::setupLog() {
  util::Result<uint64_t> size = config::ParseByteSize(CommonConfig.Logging.MaxSize);
  if (!size.ok()) {
    logging::Errorf("Parsing log size failed: %v", size.error);
    return size.error;
  }
  // Counts beyond the signed range mean "no size limit" to the rotator.
  int64_t max_size = size.value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size.value);
  log_file_ = logging::NewFileRotator(CommonConfig.Logging.LogPath, max_size, CommonConfig.Logging.MaxAge);
  logging::Init(log_file_, CommonConfig.Logging.Level);
  return {};
}

// A service that was asked to be private never starts public: any problem with the web config file ends set-up.
util::Error Server::SetUpWebConfig() {
  if (CommonConfig.WebConfigFileMistyped) {
    return util::Error("web_config_file in the config file " + cli::Values().config + " is not a text");
  }
  if (CommonConfig.WebConfigFile.empty()) return {};
  util::Result<webconfig::WebConfig> read = webconfig::ReadWebConfig(CommonConfig.WebConfigFile);
  if (!read.ok()) return read.error;
  if (read.value.tls) {
    util::Result<std::shared_ptr<tls::ContextSource>> contexts = tls::ContextSource::New(*read.value.tls);
    if (!contexts.ok()) {
      return util::Error("web config file " + CommonConfig.WebConfigFile + ": " + contexts.error.Text());
    }
    tls_contexts_ = std::move(contexts.value);
    tls_contexts_->WatchFiles(std::chrono::seconds(1));
  }
  logging::Infof("Loaded web config file from: %s (TLS %s, basic authentication %s)", CommonConfig.WebConfigFile,
                 tls_contexts_ ? "on" : "off", read.value.basic_auth_users.empty() ? "off" : "on");
  web_config_ = std::move(read.value);
  return {};
}

util::Error Server::SetUpLiveFeed() {
  util::Result<std::unique_ptr<LiveFeed>> feed = LiveFeed::SetUp(CommonConfig, web_config_ ? &*web_config_ : nullptr);
  if (!feed.ok()) return feed.error;
  live_feed_ = std::move(feed.value);
  return {};
}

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

util::Error Server::setupHttpServer() {
  if (util::Error error = CheckMetricsPath(CommonConfig.MetricsPath)) return error;
  metrics::RegisterPrometheus(*promReg);
  auto router = std::make_shared<http::ServeMux>();
  router->Handle("/healthz", [this](http::ResponseWriter& w, const http::Request& r) { healthzHandler(w, r); });
  router->Handle(CommonConfig.MetricsPath,
                 [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); });
  bool takes_events = live_feed_ && live_feed_->http();
  if (takes_events && CommonConfig.MetricsPath == kEventsPath) {
    return util::Error("metrics path " + CommonConfig.MetricsPath + " is taken by live.http");
  }
  if (takes_events) {
    router->Handle(
        std::string(kEventsPath),
        [feed = live_feed_.get()](http::ResponseWriter& w, const http::Request& r) { feed->ServeEvents(w, r); });
  }

  const cli::OptionValues& options = cli::Values();
  if (options.use_ratelimit) {
    util::Result<std::shared_ptr<ratelimit::RateLimiter>> limiter =
        ratelimit::NewRateLimiter(options.rate_limit_interval, options.rate_limit_size);
    if (!limiter.ok()) {
      logging::Errorf("ratelimit middleware init error: %v", limiter.error);
      logging::Warn("rate limiting is off: every request to the metrics path passes");
    }
    Use({Ratelimit(limiter.value, options.rate_limit_interval, options.rate_limit_size)});
  }

  std::string address = util::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  std::string scheme = tls_contexts_ ? "https" : "http";
  std::string listening = util::Sprintf("Listening and serving %s on [%s://%s]\n", Name, scheme, address);
  std::fwrite(listening.data(), 1, listening.size(), stdout);
  std::fflush(stdout);
  http::Handler serve = [router](http::ResponseWriter& w, const http::Request& r) { router->Serve(w, r); };
  httpserver::AdmissionCheck admit;
  if (web_config_) admit = webconfig::AccessControl(*web_config_);
  if (CommonConfig.SelfMetrics) SetUpSelfMetrics(serve, admit, router, takes_events);
  // A scrape's cost grows with the number of resources; a batch of events may be a megabyte of lines.
  httpserver::CostOf cost_of = [router, takes_events, path = CommonConfig.MetricsPath](const http::Request& r) {
    if (takes_events && router->Routes(r, kEventsPath)) return httpserver::HandlerCost::kSlow;
    return router->Routes(r, path) ? httpserver::HandlerCost::kVaries : httpserver::HandlerCost::kQuick;
  };
  httpserver::TlsContexts tls;
  if (tls_contexts_) tls = [contexts = tls_contexts_] { return contexts->Current(); };
  httpserver::KeepsBody keeps_body = [router, takes_events](const http::Request& r) {
    return takes_events && r.method == "POST" && router->Routes(r, kEventsPath);
  };
  auto http_server = std::make_unique<httpserver::Server>(address, std::move(serve), ServerLimits(), std::move(cost_of),
                                                          std::move(tls), std::move(admit), std::move(keeps_body));
  std::vector<int> passed_sockets = systemd::TakeListenSockets();
  if (passed_sockets.size() > 1) {
    return util::Error(
        util::Sprintf("socket activation: %d sockets passed, the service serves on one", passed_sockets.size()));
  }
  if (!passed_sockets.empty()) http_server->UseListener(passed_sockets.front());

  std::vector<LandingPageLinks> links = {{CommonConfig.MetricsPath, "Metrics"}, {"/healthz", "Health Check"}};
  util::Result<LandingPageHandler> landing_page = NewLandingPage("", Name, links, Version);
  if (!landing_page.ok()) {
    logging::Errorf("Failed to create landing page: %v", landing_page.error);
    return landing_page.error;
  }
  router->Handle("/", [page = std::move(landing_page.value)](http::ResponseWriter& w, const http::Request& r) {
    page.ServeHTTP(w, r);
  });
  router->Handle("/favicon.ico",
                 [icon = NewFavicon()](http::ResponseWriter& w, const http::Request& r) { icon.ServeHTTP(w, r); });
  server = std::move(http_server);
  logging::Infof("Server is running on %s", address);
  return {};
}

// The service's own metrics beside the resource metrics, and the count of the requests that `serve`
// answers or `admit` refuses, by route; "none" counts the requests that the router answers itself
// (redirects to a clean path, bad request targets).
void Server::SetUpSelfMetrics(http::Handler& serve, httpserver::AdmissionCheck& admit,
                              std::shared_ptr<const http::ServeMux> router, bool takes_events) {
  std::vector<std::string> routes = {CommonConfig.MetricsPath, "/healthz", "/favicon.ico", "/"};
  if (takes_events) routes.insert(routes.begin() + 1, std::string(kEventsPath));
  std::vector<std::string> labels = routes;
  labels.emplace_back("none");
  auto counts = std::make_shared<RequestCounts>(std::move(labels));
  self_metrics_ = std::make_unique<SelfMetrics>(Version, counts);
  promReg->Register(*self_metrics_);
  auto route_of = [router = std::move(router), routes = std::move(routes)](const http::Request& request) {
    size_t route = 0;
    while (route < routes.size() && !router->Routes(request, routes[route])) route++;
    return route;
  };
  if (admit) admit = CountingRefusals(std::move(admit), counts, route_of);
  serve = CountingRequests(std::move(serve), std::move(counts), std::move(route_of));
}

httpserver::Limits Server::ServerLimits() const {
  const config::ServerConfig& configured = CommonConfig.Server;
  const config::ServerConfig& defaults = config::kDefaultConfig.Server;
  auto timeout = [](util::Duration value, util::Duration fallback) {
    return std::chrono::nanoseconds(value.ns > 0 ? value.ns : fallback.ns);
  };
  httpserver::Limits limits;
  limits.read_header_timeout = timeout(configured.ReadHeaderTimeout, defaults.ReadHeaderTimeout);
  limits.idle_timeout = timeout(configured.IdleTimeout, defaults.IdleTimeout);
  limits.write_timeout = timeout(configured.WriteTimeout, defaults.WriteTimeout);
  limits.max_connections = configured.MaxConnections;
  limits = httpserver::Resolve(limits);
  if (configured.MaxConnections > limits.max_connections) {
    logging::Warnf("max_connections %d is more than the open-file limit allows; using %d", configured.MaxConnections,
                   limits.max_connections);
  }
  return limits;
}

void Server::healthzHandler(http::ResponseWriter& writer, const http::Request&) { ServeHealthz(getName(), writer); }

void Server::Use(std::initializer_list<HandlerFunc> steps) { handlers.insert(handlers.end(), steps); }

void Server::ServeHTTP(http::ResponseWriter& writer, const http::Request& request) {
  Request record{request, writer, {}, handlers};
  const size_t count = handlers.size();
  for (size_t i = 0; i < count; i++) {
    handlers[i](record);
    if (record.error) return;
  }
  exposition::Serve(*promReg, writer, request);
}

util::Error Server::Run() {
  // Catch the signals before serving starts, so that none arriving once the port is open is missed.
  SignalQueue signals;
  SignalActions actions{.stop = [this] { Exit(); },
                        .reopen =
                            [this] {
                              log_file_->Reopen();
                              if (tls_contexts_) tls_contexts_->RequestCheck();
                            }};
  std::thread([signals, actions] { HandleSignals(signals, actions); }).detach();
  logging::Infof("%s sucessfully setup. SetUp running.", Name);
  logging::Infof("Runing  %s", Name);
  util::Error error = server->ListenAndServe(
      [this] { service_manager_.Ready([this](auto deadline) { return server->LoopsTurn(deadline); }); });
  if (error) {
    logging::Errorf("ListenAndServe Error: %s\n", error);
    return error;
  }
  return {};
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal.set_value(); });
}

void Server::WaitForExit() { exit_signal_closed_.wait(); }

void Server::Stop() {
  service_manager_.Stopping();
  logging::Info("Stopping Server");
  logging::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  util::Error error = server->Shutdown(deadline);
  if (!error) {
    logging::Info("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    logging::Warn("Server shutdown timed out");
  } else {
    logging::Errorf("Server Shutdown Error: %s", error);
  }
  if (live_feed_) live_feed_->Stop();
}

}  // namespace server
