// What the self-metrics add to a scrape: reading /proc and the limits, the counters, and the text
// of their families, gathered through a client registry as the metrics path does it, with 100 and
// 10,000 open descriptors.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "prom/registry.h"
#include "prom/text_format.h"
#include "selfstats/process_stats.h"
#include "server/request_counts.h"
#include "server/self_metrics.h"
#include "util/files.h"

namespace {

// Opens descriptors until the process holds `count`, raising the soft limit where needed.
std::vector<util::UniqueFd> HoldDescriptors(int64_t count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(count) + 64) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<util::UniqueFd> held;
  while (true) {
    util::Result<util::UniqueFd> file = util::OpenFile("/dev/null", O_RDONLY);
    if (!file.ok() || file.value.get() >= count) break;
    held.push_back(std::move(file.value));
  }
  return held;
}

void BM_SelfMetricsScrape(benchmark::State& state) {
  std::vector<util::UniqueFd> held = HoldDescriptors(state.range(0));
  auto requests = std::make_shared<server::RequestCounts>(
      std::vector<std::string>{"/metrics", "/healthz", "/favicon.ico", "/", "none"});
  requests->Count(0, 200);
  requests->Count(1, 200);
  server::SelfMetrics collector("1.0.0", requests);
  prom::Registry registry;
  registry.Register(collector);
  size_t body_bytes = 0;
  for (auto _ : state) {
    prom::GatherResult gathered = registry.Gather();
    std::string body;
    for (const prom::MetricFamily& family : gathered.families) prom::AppendTextFamily(body, family);
    body_bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
}
BENCHMARK(BM_SelfMetricsScrape)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Kernels before Linux 6.2 do not give the count at once: the scrape lists /proc/self/fd instead.
void BM_ListOpenFds(benchmark::State& state) {
  std::vector<util::UniqueFd> held = HoldDescriptors(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(selfstats::ListOpenFds());
}
BENCHMARK(BM_ListOpenFds)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
