// Compiled by ctest only, once as it is (it must compile) and once with each WRONG_* macro (it must
// fail with the check's message).

#include <string>

#include "logging/logger.h"
#include "util/goformat.h"

void Log(const std::string& address, int port, const util::Error& error) {
  logging::Infof("Server is running on %s:%d", address, port);
  logging::Errorf("SetUp error: %v", error);
#ifdef WRONG_VERB_FOR_VALUE
  logging::Infof("port %d", address);
#endif
#ifdef WRONG_COUNT
  (void)util::Sprintf("%s:%d", address);
#endif
}
