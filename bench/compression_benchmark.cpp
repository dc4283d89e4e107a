// gzip of a scrape's body at level 6: the service's compressor (libdeflate, pooled) against zlib
// with a reused stream, which it replaced. Reports the time per body and the compressed size.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "exposition/compression.h"
#include "sample_scrape.h"

namespace {

// The body is built before the loop, so gathering and encoding stay out of the measured time and
// only the compression repeats.
void BM_GzipService(benchmark::State& state) {
  const std::string body = bench::SampleScrape(static_cast<int>(state.range(0))).Body();
  size_t compressed = 0;
  for (auto _ : state) compressed = exposition::GzipCompress(body).value.size();
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(compressed);
}

void BM_GzipZlib(benchmark::State& state) {
  const std::string body = bench::SampleScrape(static_cast<int>(state.range(0))).Body();
  z_stream stream{};
  // 15 asks for zlib's largest window, 32 KiB; the added 16 makes it write a gzip header and
  // trailer instead of the zlib wrapper.
  constexpr int kGzipWindowBits = 15 + 16;
  deflateInit2(&stream, 6, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
  // Sized after deflateInit2, since the bound depends on the stream's settings; this is room
  // enough for one Z_FINISH call to write everything.
  std::string out(deflateBound(&stream, body.size()), '\0');
  for (auto _ : state) {
    // Keeps the allocated state but clears total_out, so gzip_bytes below is the size of one body,
    // not a sum over iterations.
    deflateReset(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(stream.total_out);
  deflateEnd(&stream);
}

}  // namespace

BENCHMARK(BM_GzipService)->ArgName("resources")->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GzipZlib)->ArgName("resources")->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
