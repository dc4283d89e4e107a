// Live feed lines: each line is applied on its own, then the whole input as one batch. A refused
// line or batch changes nothing, and every error is one line that names its line number.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "live/feed.h"
#include "metrics/resource_state_collector.h"
#include "support.h"

namespace {

class NoSink final : public prom::MetricSink {
 public:
  void Add(const prom::Sample&) override {}
  void AddError(const prom::Desc&, util::Error) override {}
};

void Fail(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.c_str());
  std::abort();
}

void CheckError(const std::string& error, int64_t line_number) {
  const std::string prefix = "line " + std::to_string(line_number) + ": ";
  if (error.rfind(prefix, 0) != 0 || error.find('\n') != std::string::npos) Fail("malformed error", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{.max_resources = 4, .max_kinds = 3});

  int64_t line_number = 0;
  for (std::string_view line : fuzz::SplitLines(fuzz::AsText(data, size))) {
    line_number++;
    uint64_t version = collector.Version();
    if (util::Error error = feed.ApplyLine(line, line_number)) {
      CheckError(error.Text(), line_number);
      if (collector.Version() != version) Fail("a refused line changed the collector", error.Text());
    }
  }

  uint64_t version = collector.Version();
  live::Feed::BatchResult batch = feed.ApplyBatch(fuzz::AsText(data, size));
  if (!batch.errors.empty()) {
    if (batch.applied != 0 || collector.Version() != version)
      Fail("a refused batch changed the collector", batch.errors[0]);
    int64_t previous = 0;  // each bad line once, in order
    for (const std::string& error : batch.errors) {
      int64_t number = std::atoll(error.c_str() + 5);
      if (number <= previous || number > line_number) Fail("error for a line that is not there", error);
      CheckError(error, number);
      previous = number;
    }
  }
  NoSink sink;
  collector.Collect(sink);
  return 0;
}
