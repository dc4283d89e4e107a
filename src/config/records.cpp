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

}  // namespace config
