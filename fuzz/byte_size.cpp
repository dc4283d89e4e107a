// Byte sizes as the configuration writes them.

#include <cstdint>

#include "config/byte_size.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::ParseByteSize(fuzz::AsText(data, size));
  return 0;
}
