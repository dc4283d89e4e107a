#include "httpserver/limits.h"

#include <sys/resource.h>

#include <algorithm>

#include "util/usable_cpus.h"

namespace httpserver {
namespace {

// Descriptors kept free for what is not a connection: the listener, the log file while it rotates,
// the event loop's own, standard streams.
constexpr int64_t kReservedFiles = 64;

int64_t ConnectionsTheFileLimitAllows() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  auto files = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
  return files > 2 * kReservedFiles ? files - kReservedFiles : std::max<int64_t>(files / 2, 1);
}

}  // namespace

Limits Resolve(Limits limits) {
  int64_t allowed = ConnectionsTheFileLimitAllows();
  limits.max_connections = limits.max_connections <= 0 ? allowed : std::min(limits.max_connections, allowed);
  if (limits.io_threads <= 0) limits.io_threads = util::UsableCpus();
  if (limits.worker_threads <= 0) limits.worker_threads = util::UsableCpus();
  return limits;
}

}  // namespace httpserver
