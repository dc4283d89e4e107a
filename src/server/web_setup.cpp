/*
 * Reads the web configuration file, if one is named, and builds the TLS contexts from it; a
 * failure on the way returns an error instead of a partly filled WebSetup.
 */
#include "server/web_setup.h"

#include <chrono>

#include "logging/logger.h"

namespace server {

util::Result<WebSetup> SetUpWeb(const config::Config& config, const std::string& config_path) {
  if (config.WebConfigFileMistyped) {
    return util::Error("web_config_file in the config file " + config_path + " is not a text");
  }
  if (config.WebConfigFile.empty()) return WebSetup{};
  util::Result<webconfig::WebConfig> read = webconfig::ReadWebConfig(config.WebConfigFile);
  if (!read.ok()) return read.error;
  WebSetup web;
  if (read.value.tls) {
    util::Result<std::shared_ptr<tls::ContextSource>> contexts = tls::ContextSource::New(*read.value.tls);
    if (!contexts.ok()) return util::Error("web config file " + config.WebConfigFile + ": " + contexts.error.Text());
    web.tls = std::move(contexts.value);
    // The watcher starts only once New has built the first context, so two threads never rebuild
    // at the same time.
    web.tls->WatchFiles(std::chrono::seconds(1));
  }
  logging::Infof("Loaded web config file from: %s (TLS %s, basic authentication %s)", config.WebConfigFile,
                 web.tls ? "on" : "off", read.value.basic_auth_users.empty() ? "off" : "on");
  // Moved last, because the log line above still reads the users.
  web.config = std::move(read.value);
  return web;
}

}  // namespace server
