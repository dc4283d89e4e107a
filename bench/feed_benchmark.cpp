// The live feed's own cost: lines per second through Feed::ApplyLine (decode, limits, update) and
// through batches, decoding alone, and the heap that the state table holds per 100,000 resources.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "live/event.h"
#include "live/feed.h"
#include "live/state_file.h"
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
  metrics::ResourceStateCollector collector;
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
  metrics::ResourceStateCollector collector;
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

constexpr int kScale = 1000000;

// A state line for each of 1,000,000 resources with 60-byte names.
const std::vector<std::string>& ScaleLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kScale; i++) {
      std::string name = "cluster-eu-west-1/namespace-payments/deployment-api-" + std::string(8, '0');
      std::string digits = std::to_string(i);
      name.replace(name.size() - digits.size(), digits.size(), digits);
      made.push_back(R"({"type":"state","name":")" + name + R"(","kind":"Kind)" + std::to_string(i % kKinds) +
                     R"(","state":"ok"})");
    }
    return made;
  }();
  return lines;
}

// Applies the lines in runs, as a socket connection does; returns the errors.
std::string FeedInRuns(live::Feed& feed, const std::vector<std::string>& lines) {
  constexpr size_t kRun = 3000;  // about one read of 256 KiB
  std::string errors;
  std::vector<live::Feed::NumberedLine> run;
  for (size_t first = 0; first < lines.size(); first += kRun) {
    run.clear();
    for (size_t i = first; i < std::min(lines.size(), first + kRun); i++) {
      run.push_back({lines[i], static_cast<int64_t>(i) + 1});
    }
    feed.ApplyLines(run, errors);
  }
  return errors;
}

// Runs of lines as a socket connection applies them, at 1,000,000 resources: new resources (the
// table emptied by a graph line first) and updates of known ones.
void BM_SocketRunsAtScale(benchmark::State& state) {
  const bool known = state.range(0) == 1;
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{});
  if (known) FeedInRuns(feed, ScaleLines());
  for (auto _ : state) {
    if (!known) {
      state.PauseTiming();
      collector.StartGraph(1);
      state.ResumeTiming();
    }
    if (!FeedInRuns(feed, ScaleLines()).empty()) state.SkipWithError("a line was refused");
  }
  state.SetItemsProcessed(state.iterations() * kScale);
  state.SetLabel(known ? "known" : "new");
}
BENCHMARK(BM_SocketRunsAtScale)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

// What a save holds the collector's lock for at 1,000,000 resources.
void BM_SnapshotAtScale(benchmark::State& state) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  live::Feed feed(collector, live::Limits{});
  FeedInRuns(feed, ScaleLines());
  for (auto _ : state) benchmark::DoNotOptimize(collector.TakeSnapshot());
}
BENCHMARK(BM_SnapshotAtScale)->Unit(benchmark::kMicrosecond);

// Heap held by 100,000 resources in 100 kinds, with names of about 10, 40 and 60 bytes.
void BM_TableMemory(benchmark::State& state) {
  const std::vector<std::string> prefixes = {"web-", "cluster-a/namespace-payments/web-",
                                             "cluster-eu-west-1/namespace-payments/deployment-api-xyz"};
  const std::string prefix = prefixes[state.range(0)];
  std::vector<std::string> lines;
  for (int i = 0; i < kResources; i++) lines.push_back(StateLine(i, prefix));
  for (auto _ : state) {
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    {
      metrics::ResourceStateCollector collector;
      collector.StartLiveFeed();
      live::Feed feed(collector, live::Limits{});
      for (const std::string& line : lines) benchmark::DoNotOptimize(feed.ApplyLine(line, 1));
      state.counters["bytes_per_100k"] = static_cast<double>(mallinfo2().uordblks - before);
    }
  }
  state.counters["name_bytes"] = static_cast<double>(prefix.size() + 5);
}
BENCHMARK(BM_TableMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The state file at 1,000,000 resources with names of 60 bytes in 100 kinds: encoding alone (into a
// sink that keeps nothing), a save (encode, write, fsync, rename), decoding alone, and a restore
// (read, decode and fill a fresh collector, as a restart does before it serves). The heap that a
// save takes beyond the state's own is counted too.
constexpr int kFileResources = 1000000;

struct Discard final : metrics::CollectorState {
  void GraphStart(double) override {}
  void CheckApplyTotal(std::string_view, bool, bool, bool, double) override {}
  void ManagedResources(std::string_view, double) override {}
  void FailuresTotal(std::string_view, metrics::ResourceState, double) override {}
  void TableKind(std::string_view) override {}
  void Resource(std::string_view, std::string_view, metrics::ResState) override {}
};

void FillMillion(metrics::ResourceStateCollector& collector) {
  collector.StartLiveFeed();
  const std::string prefix = "cluster-a/namespace-payments/deployment-web/replicas-";  // 53 bytes, then 7 digits
  for (int i = 0; i < kFileResources; i++) {
    std::string number = std::to_string(i);
    std::string name = prefix + std::string(7 - number.size(), '0') + number;
    (void)collector.UpdateState(name, "Kind" + std::to_string(i % kKinds), i % 3);
    if (i % 1000 == 0) collector.UpdateCheckApplyTotal("Kind" + std::to_string(i % kKinds), true, false, true);
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The heap that encoding takes beyond the state's own, at its largest.
size_t EncodingHeap(const metrics::ResourceStateCollector& collector) {
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  size_t most = 0;
  live::StateEncoder encoder(live::Mark::kRunning, [&](std::string_view) {
    most = std::max(most, mallinfo2().uordblks - before);
    return util::Error();
  });
  collector.SaveTo(encoder);
  (void)encoder.Finish();
  return most;
}

void BM_StateFileMillion(benchmark::State& state) {
  const std::filesystem::path folder = "/tmp/zelq-feed-benchmark-" + std::to_string(::getpid());
  const std::string path = (folder / "state.json").string();
  metrics::ResourceStateCollector collector;
  FillMillion(collector);
  auto file = live::StateFile::Open(path, live::Limits{}, collector);
  if (!file.ok()) return state.SkipWithError(file.error.Text().c_str());
  (void)collector.UpdateState("changed", "Kind0", 0);
  if (file.value->SaveIfChanged(collector)) return state.SkipWithError("the save failed");
  const int64_t step = state.range(0);
  for (auto _ : state) {
    if (step == 0) {
      live::StateEncoder encoder(live::Mark::kRunning, [](std::string_view) { return util::Error(); });
      collector.SaveTo(encoder);
      benchmark::DoNotOptimize(encoder.Finish());
    } else if (step == 1) {
      state.PauseTiming();
      (void)collector.UpdateState("changed", "Kind0", state.iterations() % 3);
      state.ResumeTiming();
      if (file.value->SaveIfChanged(collector)) state.SkipWithError("the save failed");
    } else if (step == 2) {
      state.PauseTiming();
      const std::string text = ReadWhole(path);
      state.ResumeTiming();
      Discard discard;
      live::StateDecoder decoder(discard);
      if (decoder.Take(text) || decoder.Finish()) state.SkipWithError("the state did not decode");
    } else {
      state.PauseTiming();
      file.value.reset();  // the lock goes, as at a restart
      metrics::ResourceStateCollector restarted;
      restarted.StartLiveFeed();
      state.ResumeTiming();
      auto reopened = live::StateFile::Open(path, live::Limits{}, restarted);
      if (!reopened.ok()) state.SkipWithError(reopened.error.Text().c_str());
      state.PauseTiming();
      reopened.value.reset();
      file = live::StateFile::Open(path, live::Limits{}, collector);
      state.ResumeTiming();
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  if (step == 0) state.counters["encoding_heap_bytes"] = static_cast<double>(EncodingHeap(collector));
  static const char* const kSteps[] = {"encode", "save", "decode", "restore"};
  state.SetLabel(kSteps[step]);
  file.value.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StateFileMillion)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
