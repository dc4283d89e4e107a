/*
 * Prints the fault on standard error, then aborts without running destructors.
 */
#include "util/panic.h"

#include <cstdio>
#include <cstdlib>

namespace util {

void Panic(std::string_view text) {
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace util
