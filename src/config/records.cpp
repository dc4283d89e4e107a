#include "config/records.h"

namespace config {
namespace {

// Built apart from the record that holds it: GCC 12 at -O3 takes a string member of a nested
// aggregate for uninitialized on the unwinding path of the outer one's initialization.
LogConfig DefaultLogging() {
  return {.Level = "debug",
          .LogPath = "/var/log/vyo-exporter/zelq-exporter.log",
          .MaxSize = "10MB",
          .MaxAge = util::Duration{168 * util::kHour}};
}

}  // namespace

const Config kDefaultConfig{
    .Logging = DefaultLogging(),
    .Address = "0.0.0.0",
    .Port = 9098,
    .MetricsPath = "/metrics",
    .Server = {.ReadHeaderTimeout = util::Duration{10 * util::kSecond},
               // Long enough that a server scraping every minute keeps its connection.
               .IdleTimeout = util::Duration{2 * util::kMinute},
               .WriteTimeout = util::Duration{30 * util::kSecond},
               .MaxConnections = 0},
};

void ResolveLimits(Config& config) {
  auto resolve = [](util::Duration& value, util::Duration fallback) {
    if (value.ns <= 0) value = fallback;
  };
  const ServerConfig& defaults = kDefaultConfig.Server;
  resolve(config.Server.ReadHeaderTimeout, defaults.ReadHeaderTimeout);
  resolve(config.Server.IdleTimeout, defaults.IdleTimeout);
  resolve(config.Server.WriteTimeout, defaults.WriteTimeout);
  if (config.Live) {
    const LiveConfig live_defaults;
    if (config.Live->MaxResources <= 0) config.Live->MaxResources = live_defaults.MaxResources;
    if (config.Live->MaxKinds <= 0) config.Live->MaxKinds = live_defaults.MaxKinds;
  }
}

}  // namespace config
