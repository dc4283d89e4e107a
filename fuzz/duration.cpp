// Duration texts; every duration that reads must also read back from its own text form.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"
#include "util/gotext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  util::Result<util::Duration> parsed = util::ParseDuration(fuzz::AsText(data, size));
  if (!parsed.ok()) return 0;
  const std::string text = util::FormatDuration(parsed.value);
  util::Result<util::Duration> again = util::ParseDuration(text);
  if (!again.ok() || again.value != parsed.value) {
    std::fprintf(stderr, "%lld ns formats as \"%s\", which does not read back\n",
                 static_cast<long long>(parsed.value.ns), text.c_str());
    std::abort();
  }
  return 0;
}
