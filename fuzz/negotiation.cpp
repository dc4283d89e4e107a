// Exposition format and content coding chosen from request header lines ("Name: value" each).

#include <cstdint>

#include "http/message.h"
#include "support.h"
#include "prom/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::Headers headers;
  for (std::string_view line : fuzz::SplitLines(fuzz::AsText(data, size))) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(line.substr(0, colon), line.substr(colon + 1));
  }
  prom::NegotiateFormat(headers).ContentType();
  prom::NegotiateEncoding(headers);
  return 0;
}
