/*
 * Sets the service up and answers its health and metrics requests. SetUp reads the arguments, the
 * configuration and the log settings, then runs the web, live feed and HTTP server steps in that
 * order. The steps shown here keep their results in members, and the first error ends set-up. The
 * exporter's own options come last, and there a failure is only logged.
 */
#include "server/server.h"

#include "config/config_file.h"
#include "exposition/exposition.h"
#include "httpserver/server.h"
#include "logging/file_rotator.h"
#include "logging/logger.h"
#include "metrics/resource_state_collector.h"
#include "prom/registry.h"
#include "server/health.h"
#include "server/live_feed.h"
#include "server/log_setup.h"
#include "server/self_metrics.h"
#include "server/web_setup.h"
#include "tls/context_source.h"

namespace server {

// An empty version falls back to ZELQ_VERSION. The future is taken from ExitSignal once, as a
// promise gives out only one, and is shared so that several waiters can hold it.
Server::Server(std::string_view name, std::string_view version,
               std::shared_ptr<metrics::ResourceStateCollector> collector)
    : Name(name),
      Version(version.empty() ? ZELQ_VERSION : version),
      CommonConfig(config::kDefaultConfig),
      collector_(std::move(collector)),
      promReg(std::make_unique<prom::Registry>()),
      exit_signal_closed_(ExitSignal.get_future().share()) {}

// Defined here, where LiveFeed is a complete type, as deleting it through a unique_ptr requires.
Server::~Server() = default;

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version,
                                  std::shared_ptr<metrics::ResourceStateCollector> collector) {
  return std::make_unique<Server>(name, version, std::move(collector));
}

void Server::PrintVersion() { logging::Infof("%s version: %s\n", Name, Version); }

void Server::parse() { options_ = cli::ParseProcessArguments(); }

util::Error Server::loadConfig() { return config::LoadConfig(options_.config, CommonConfig); }

util::Error Server::SetUp() {
  parse();
  // A refused config file ends set-up once the log is there to record why.
  util::Error config_refused = loadConfig();
  // Runs even after a refused configuration, with what CommonConfig then holds. If both fail, the
  // log's error is the one returned.
  if (util::Error error = setupLog()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  if (config_refused) {
    logging::Errorf("SetUp error: %v", config_refused);
    return config_refused;
  }
  // The order matters: setupLiveFeed reads web_config_, which setupWeb fills.
  for (util::Error (Server::*step)() : {&Server::setupWeb, &Server::setupLiveFeed, &Server::setupHttpServer}) {
    if (util::Error error = (this->*step)()) {
      logging::Errorf("SetUp error: %v", error);
      return error;
    }
  }
  if (util::Error error = config::Unpack(options_.config, ExporterConfig)) {
    logging::Error("Failed to unpack config: ", error);
    logging::Info("Use default config");
  }
  // Done after Unpack so that the argument wins over the file's value; an empty argument leaves
  // ExporterConfig alone.
  if (!options_.scrape_uri.empty()) {
    logging::Info("Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = options_.scrape_uri;
  }
  return {};
}

util::Error Server::setupLog() {
  util::Result<std::shared_ptr<logging::FileRotator>> file = SetUpLogFile(CommonConfig.Logging);
  if (!file.ok()) return file.error;
  log_file_ = std::move(file.value);
  return {};
}

util::Error Server::setupWeb() {
  util::Result<WebSetup> web = SetUpWeb(CommonConfig, options_.config);
  if (!web.ok()) return web.error;
  web_config_ = std::move(web.value.config);
  tls_contexts_ = std::move(web.value.tls);
  return {};
}

// Passes a pointer into web_config_, or null when there is none. collector_ is dereferenced here,
// so it must not be null.
util::Error Server::setupLiveFeed() {
  util::Result<std::unique_ptr<LiveFeed>> feed =
      LiveFeed::SetUp(CommonConfig, web_config_ ? &*web_config_ : nullptr, *collector_);
  if (!feed.ok()) return feed.error;
  live_feed_ = std::move(feed.value);
  return {};
}

void Server::healthzHandler(http::ResponseWriter& writer, const http::Request&) { ServeHealthz(getName(), writer); }

void Server::ServeHTTP(http::ResponseWriter& writer, const http::Request& request) {
  exposition::Serve(*promReg, writer, request, body_cache_.get());
}

}  // namespace server
