// Byte sizes as the configuration writes them.

#include <cstdint>

#include "config/byte_size.h"
#include "support.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only a crash or a sanitizer report is a finding; what the parse returns is not checked.
  util::IgnoreError(config::ParseByteSize(fuzz::AsText(data, size)).error);
  return 0;
}
