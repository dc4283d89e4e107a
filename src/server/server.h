#pragma once

// The service object: configuration records, the resource-state collector and the private metrics
// registry it is read through, the HTTP server, and the lifecycle from set-up to the graceful stop. Set-up is in
// server.cpp, the HTTP server's set-up in http_setup.cpp, serving and stopping in lifecycle.cpp.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "config/records.h"
#include "http/message.h"
#include "server/service_manager.h"
#include "util/error.h"
#include "webconfig/web_config.h"

namespace prom {
class Registry;
}
namespace httpserver {
class HttpServer;
}
namespace metrics {
class ResourceStateCollector;
}
namespace exposition {
class BodyCache;
}
namespace tls {
class ContextSource;
}
namespace logging {
class FileRotator;
}

namespace server {

class LiveFeed;
class SelfMetrics;

class Server {
 public:
  // `collector` is the resource-state collector that the metrics path reports and the live feed fills.
  Server(std::string_view name, std::string_view version, std::shared_ptr<metrics::ResourceStateCollector> collector);
  ~Server();

  void PrintVersion();
  // Command line, configuration file, log file, HTTP server, scrape settings.
  util::Error SetUp();
  // On the serving thread: starts the signal watcher, then serves until the server is closed.
  util::Error Run();
  // Closes the exit latch; only the first call does anything.
  void Exit();
  // Blocks until the exit latch is closed.
  void WaitForExit();
  // Graceful stop with a deadline of one second.
  void Stop();

  // The metrics path: the exposition of the private registry.
  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request);

  std::string Name;
  std::string Version;
  config::Config CommonConfig;
  util::Error Error;  // the serving error (written by the serving thread before it calls Exit), else the stop's
  config::Settings ExporterConfig;

 private:
  void parse();
  util::Error loadConfig();
  util::Error setupLog();
  util::Error setupWeb();
  util::Error setupLiveFeed();
  util::Error setupHttpServer();
  void healthzHandler(http::ResponseWriter& writer, const http::Request& request);
  const std::string& getName() const { return Name; }

  cli::OptionValues options_;  // from the command line, by parse
  // Registered in promReg, so they go after it.
  std::shared_ptr<metrics::ResourceStateCollector> collector_;
  std::unique_ptr<SelfMetrics> self_metrics_;
  // The service's own field names, without the trailing underscore of other private members.
  // NOLINTBEGIN(readability-identifier-naming)
  std::unique_ptr<prom::Registry> promReg;
  std::promise<void> ExitSignal;
  std::shared_future<void> exit_signal_closed_;
  std::once_flag callback;
  std::unique_ptr<httpserver::HttpServer> server;
  // NOLINTEND(readability-identifier-naming)
  std::optional<webconfig::WebConfig> web_config_;   // from the file that web_config_file names
  std::shared_ptr<logging::FileRotator> log_file_;
  std::shared_ptr<tls::ContextSource> tls_contexts_;  // TLS contexts for new connections; null: plain HTTP
  std::unique_ptr<LiveFeed> live_feed_;               // null: the collector shows sample data
  std::unique_ptr<exposition::BodyCache> body_cache_;  // null: every scrape gathers
  ServiceManager service_manager_;
};

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version,
                                  std::shared_ptr<metrics::ResourceStateCollector> collector);

}  // namespace server
