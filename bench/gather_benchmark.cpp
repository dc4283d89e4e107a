// One scrape's work on the resource-state collector: gather through the client registry that holds
// it, then encode in the text format. Reports the time per scrape, the body size,
// and the heap blocks that one scrape allocates and its peak heap use.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "sample_scrape.h"

namespace {

// Heap accounting, switched on only around the one scrape that measures the peak, so that the
// timed scrapes run at the allocator's normal cost. Single-threaded.
bool counting = false;
int64_t live_bytes = 0;
int64_t peak_bytes = 0;
int64_t allocations = 0;

}  // namespace

// GCC takes the replaced global operators for a mismatched pair with malloc/free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  void* block = std::malloc(std::max<size_t>(size, 1));
  if (block == nullptr) throw std::bad_alloc();
  if (counting) {
    allocations++;
    live_bytes += static_cast<int64_t>(malloc_usable_size(block));
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  if (counting) live_bytes -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

void operator delete(void* block, size_t) noexcept { operator delete(block); }

#pragma GCC diagnostic pop

namespace {

void BM_GatherAndEncode(benchmark::State& state) {
  bench::SampleScrape scrape(static_cast<int>(state.range(0)));

  live_bytes = peak_bytes = allocations = 0;
  counting = true;
  size_t body_bytes = scrape.Body().size();
  counting = false;

  for (auto _ : state) benchmark::DoNotOptimize(scrape.Body());
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_bytes);
  state.counters["allocations"] = static_cast<double>(allocations);
}

}  // namespace

BENCHMARK(BM_GatherAndEncode)
    ->ArgName("resources")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
