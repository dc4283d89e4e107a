// The state file's text, read into a collector: the outcome is the same whether the bytes come in
// one piece or in two, and a state that was read whole is written back to a text that reads again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live/state_format.h"
#include "metrics/resource_state_collector.h"
#include "support.h"

namespace {

void Fail(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

struct Outcome {
  std::string fault;
  std::string saved;  // the collector written back, when the text was read whole
};

// Reads `pieces` into a fresh collector and, when that succeeds, writes the collector back.
Outcome Read(const std::vector<std::string_view>& pieces) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  metrics::ResourceStateCollector::Restorer restorer(collector);
  live::StateDecoder decoder(restorer);
  util::Error fault;
  for (std::string_view piece : pieces) {
    if (!fault) fault = decoder.Take(piece);
  }
  if (!fault) fault = decoder.Finish();
  if (fault) return {fault.Text(), ""};
  std::string saved;
  live::StateEncoder encoder(live::Mark::kStopped, [&saved](std::string_view bytes) {
    saved += bytes;
    return util::Error();
  });
  collector.SaveTo(encoder);
  if (util::Error error = encoder.Finish()) Fail("writing to memory failed", error.Text());
  return {"", saved};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  const size_t split = data[0] % (text.size() + 1);
  Outcome whole = Read({text});
  Outcome split_read = Read({text.substr(0, split), text.substr(split)});
  if (whole.fault != split_read.fault || whole.saved != split_read.saved)
    Fail("pieces changed the outcome", whole.fault);
  if (whole.fault.empty()) {
    Outcome again = Read({whole.saved});
    if (!again.fault.empty()) Fail("a written state does not read back", again.fault);
  }
  return 0;
}
