/*
 * Turns the configured nanosecond timeouts and connection count into the HTTP server's limits, and
 * warns when fewer connections are granted than were asked for.
 */
#include "server/connection_limits.h"

#include <chrono>

#include "logging/logger.h"

namespace server {

httpserver::Limits ConnectionLimits(const config::ServerConfig& configured) {
  httpserver::Limits limits;
  limits.read_header_timeout = std::chrono::nanoseconds(configured.ReadHeaderTimeout.ns);
  limits.idle_timeout = std::chrono::nanoseconds(configured.IdleTimeout.ns);
  limits.write_timeout = std::chrono::nanoseconds(configured.WriteTimeout.ns);
  limits.max_connections = configured.MaxConnections;
  limits = httpserver::Resolve(limits);
  // Resolve's result has replaced the requested count in `limits`, so the comparison goes back to
  // `configured`: 5000 asked and 1000 granted logs both numbers.
  if (configured.MaxConnections > limits.max_connections) {
    logging::Warnf("max_connections %d is more than the open-file limit allows; using %d", configured.MaxConnections,
                   limits.max_connections);
  }
  return limits;
}

}  // namespace server
