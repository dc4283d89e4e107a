#pragma once

// The configuration records of the service and their built-in defaults.

#include <cstdint>
#include <string>

#include "util/gotext.h"

namespace config {

// Log settings.
struct LogConfig {
  std::string Level;
  std::string LogPath;
  std::string MaxSize;  // byte-size syntax: "10MB", "10MiB"
  util::Duration MaxAge;
};

// What a client connection may cost; a value that is not positive takes the default.
struct ServerConfig {
  util::Duration ReadHeaderTimeout;
  util::Duration IdleTimeout;
  util::Duration WriteTimeout;
  int64_t MaxConnections = 0;
};

// The exporter configuration.
struct Config {
  LogConfig Logging;
  std::string Address;
  int64_t Port = 0;
  std::string MetricsPath;
  ServerConfig Server;
  std::string WebConfigFile{};          // TLS and basic authentication settings; empty for none
  bool WebConfigFileMistyped = false;  // its value did not decode: set-up must not start without it
};

// Scrape settings; kept, not acted on.
struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

// The built-in values, for every key that the configuration file leaves out.
extern const Config kDefaultConfig;

}  // namespace config
