// Exposition format and content coding chosen from request header lines ("Name: value" each).

#include <cstdint>

#include "exposition/negotiation.h"
#include "http/message.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::Headers headers;
  for (std::string_view line : fuzz::SplitLines(fuzz::AsText(data, size))) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(line.substr(0, colon), line.substr(colon + 1));
  }
  exposition::NegotiateFormat(headers).ContentType();
  exposition::NegotiateEncoding(headers);
  return 0;
}
