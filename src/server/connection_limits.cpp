#include "server/connection_limits.h"

#include <chrono>

#include "logging/logger.h"

namespace server {

httpserver::Limits ConnectionLimits(const config::ServerConfig& configured) {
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

}  // namespace server
