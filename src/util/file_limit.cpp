#include "util/file_limit.h"

#include <sys/resource.h>

namespace util {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Nothing to do on failure: the service runs with the limit it was given.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace util
