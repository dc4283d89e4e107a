#pragma once

// The configuration records of the service and their built-in defaults.

#include <cstdint>
#include <optional>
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

// The live feed of resource states from the engine. A limit that is not positive takes the default.
struct LiveConfig {
  std::string Socket{};     // a Unix stream socket for local engines; empty for none
  bool Http = false;      // POST /events on the service's own port
  std::string StateFile{};  // where the collector is kept across restarts; empty for nowhere
  int64_t MaxResources = 1000000;
  int64_t MaxKinds = 10000;
  util::Duration SaveInterval{5 * util::kSecond};  // how often a changed collector is saved
};

// The shortest save interval: a save writes the whole state.
inline constexpr util::Duration kMinSaveInterval{util::kSecond};

// The exporter configuration.
struct Config {
  LogConfig Logging;
  std::string Address;
  int64_t Port = 0;
  std::string MetricsPath;
  ServerConfig Server;
  std::string WebConfigFile{};          // TLS and basic authentication settings; empty for none
  bool WebConfigFileMistyped = false;  // its value did not decode: set-up must not start without it
  std::optional<LiveConfig> Live{};     // absent: the collector shows its fixed sample data
  bool SelfMetrics = false;            // the service's own process and work metrics on the metrics path
};

// Scrape settings; kept, not acted on.
struct Settings {
  std::string ScrapeUri;
  bool Insecure = false;
};

// The built-in values, for every key that the configuration file leaves out.
extern const Config kDefaultConfig;

// Gives every limit and timeout that is not positive its built-in value, so that whoever reads one
// reads the value in force.
void ResolveLimits(Config& config);

}  // namespace config
