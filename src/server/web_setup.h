#pragma once

// The web configuration file that the configuration names: basic authentication users and TLS.

#include <memory>
#include <optional>
#include <string>

#include "config/records.h"
#include "tls/context_source.h"
#include "util/error.h"
#include "webconfig/web_config.h"

namespace server {

struct WebSetup {
  std::optional<webconfig::WebConfig> config;  // none without a web configuration file
  std::shared_ptr<tls::ContextSource> tls;     // TLS contexts for new connections; null: plain HTTP
};

// A service that was asked to be private never starts public: any problem with the web
// configuration file is an error. `config_path` names the configuration file in messages.
util::Result<WebSetup> SetUpWeb(const config::Config& config, const std::string& config_path);

}  // namespace server
