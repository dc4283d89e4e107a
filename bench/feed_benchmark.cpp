// The live feed's own cost: lines per second through Feed::ApplyLine (decode, limits, update) and
// through batches, decoding alone, and the heap that the state table holds per 100,000 resources.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "live/event.h"
#include "live/feed.h"
#include "live/state_format.h"
#include "metrics/resource_state_collector.h"

namespace {

constexpr int kResources = 100000;
constexpr int kKinds = 100;

std::string StateLine(int resource, const std::string& name_prefix) {
  static const char* const kStates[] = {"ok", "soft", "hard"};
  return R"({"type":"state","name":")" + name_prefix + std::to_string(resource) + R"(","kind":"Kind)" +
         std::to_string(resource % kKinds) + R"(","state":")" + kStates[resource % 3] + R"("})";
}

// What an engine sends in a run: a state line per resource, a check-and-apply line per 4, a managed
// count per 100.
std::vector<std::string> MixedLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kResources; i++) {
    lines.push_back(StateLine(i, "web-"));
    if (i % 4 == 0) {
      lines.push_back(R"({"type":"checkapply","kind":"Kind)" + std::to_string(i % kKinds) +
                      R"(","apply":true,"eventful":false,"errorful":)" + (i % 8 == 0 ? "true" : "false") + "}");
    }
    if (i % 100 == 0) {
      lines.push_back(R"({"type":"managed","kind":"Kind)" + std::to_string(i % kKinds) + R"(","count":1000})");
    }
  }
  return lines;
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = MixedLines();
  return lines;
}

void BM_DecodeLine(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(live::ParseEvent(lines[next]));
    next = next + 1 == lines.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLine);

void BM_ApplyLine(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  metrics::Prometheus collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{});
  size_t next = 0;
  for (auto _ : state) {
    if (feed.ApplyLine(lines[next], 1)) state.SkipWithError("a line was refused");
    next = next + 1 == lines.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyLine);

void BM_ApplyBatch(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  std::vector<std::string> bodies;
  const size_t batch = static_cast<size_t>(state.range(0));
  for (size_t first = 0; first + batch <= lines.size(); first += batch) {
    std::string body;
    for (size_t i = first; i < first + batch; i++) body += lines[i] + "\n";
    bodies.push_back(std::move(body));
  }
  metrics::Prometheus collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{});
  size_t next = 0;
  for (auto _ : state) {
    if (!feed.ApplyBatch(bodies[next]).errors.empty()) state.SkipWithError("a batch was refused");
    next = next + 1 == bodies.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch));
}
BENCHMARK(BM_ApplyBatch)->Arg(1000);

// Heap held by 100,000 resources in 100 kinds, with names of about 10 bytes and of about 40 bytes
// (short names fit in a string without a heap block of their own).
void BM_TableMemory(benchmark::State& state) {
  const std::string prefix = state.range(0) == 0 ? "web-" : "cluster-a/namespace-payments/web-";
  std::vector<std::string> lines;
  for (int i = 0; i < kResources; i++) lines.push_back(StateLine(i, prefix));
  for (auto _ : state) {
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    {
      metrics::Prometheus collector;
      collector.StartLiveFeed();
      live::Feed feed(collector, live::Limits{});
      for (const std::string& line : lines) benchmark::DoNotOptimize(feed.ApplyLine(line, 1));
      state.counters["bytes_per_100k"] = static_cast<double>(mallinfo2().uordblks - before);
    }
  }
  state.counters["name_bytes"] = static_cast<double>(prefix.size() + 5);
}
BENCHMARK(BM_TableMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writing and reading the state file's text for 100,000 resources: the collector is locked while it
// is written, and start-up waits while it is read.
void BM_StateText(benchmark::State& state) {
  metrics::Prometheus collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{});
  for (const std::string& line : Lines()) benchmark::DoNotOptimize(feed.ApplyLine(line, 1));
  const bool encode = state.range(0) == 0;
  live::EncodedState saved = live::EncodeState(collector);
  for (auto _ : state) {
    if (encode) {
      benchmark::DoNotOptimize(live::EncodeState(collector));
    } else {
      metrics::Prometheus restarted;
      metrics::Prometheus::Restorer restorer(restarted);
      if (live::DecodeState(saved.text, restorer)) state.SkipWithError("the state did not read back");
    }
  }
  state.counters["bytes"] = static_cast<double>(saved.text.size());
  state.SetLabel(encode ? "encode" : "decode");
}
BENCHMARK(BM_StateText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
