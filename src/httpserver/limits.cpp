#include "httpserver/limits.h"

#include <sys/resource.h>

#include <algorithm>

#include "util/usable_cpus.h"

namespace httpserver {
namespace {

// Descriptors kept free for what is not a connection: the listener, the log file while it rotates,
// the event loop's own, standard streams.
constexpr int64_t kReservedFiles = 64;

// An idle kept-alive TLS connection, the dearest kind to hold, costs about 17 KiB: at this many
// they take about 250 MiB.
constexpr int64_t kDefaultMaxConnections = 15'000;

int64_t ConnectionsTheFileLimitAllows() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  auto files = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
  return files > 2 * kReservedFiles ? files - kReservedFiles : std::max<int64_t>(files / 2, 1);
}

}  // namespace

Limits Resolve(Limits limits) {
  int64_t allowed = ConnectionsTheFileLimitAllows();
  int64_t wanted = limits.max_connections <= 0 ? kDefaultMaxConnections : limits.max_connections;
  limits.max_connections = std::min(wanted, allowed);
  if (limits.io_threads <= 0) limits.io_threads = util::UsableCpus();
  if (limits.worker_threads <= 0) limits.worker_threads = util::UsableCpus();
  return limits;
}

}  // namespace httpserver
