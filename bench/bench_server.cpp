// A copy of the service for load tests: the same set-up, HTTP layer, routes and metrics
// path, with N extra resources seeded on top of the sample data.
//
//   zelq_bench_server ADDRESS PORT RESOURCES [extra service options...]
//
// ZELQ_BENCH_CONFIG, when set, is appended to the configuration file (a `server:` block, say).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "exporter.h"
#include "metrics/sample_data.h"
#include "seed/benchmark_seed.h"
#include "util/allocator_tuning.h"
#include "util/file_limit.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: zelq_bench_server ADDRESS PORT RESOURCES [service options...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  // As in the service's main: OpenSSL writes to a TLS peer that has gone must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  util::RaiseOpenFileLimit();
  util::KeepFreedMemoryForReuse();
  char* end = nullptr;
  long resources = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || resources < 0) return Usage();
  std::shared_ptr<metrics::ResourceStateCollector> collector = metrics::NewSampleCollector();
  bench::SeedBenchmarkResources(*collector, static_cast<int>(resources));

  char folder[] = "/tmp/zelq-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::string config = std::string(folder) + "/config.yaml";
  std::ofstream(config) << "address: \"" << argv[1] << "\"\nport: " << argv[2]
                        << "\nlog:\n  level: warn\n  log_path: " << folder << "/bench.log\n";
  if (const char* extra = std::getenv("ZELQ_BENCH_CONFIG")) std::ofstream(config, std::ios::app) << extra << "\n";

  std::vector<std::string> arguments = {argv[0], "--config=" + config};
  for (int i = 4; i < argc; i++) arguments.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  cli::SetProcessArguments(static_cast<int>(arguments.size()), pointers.data());

  util::Error error = exporter::Run("zelq_exporter", exporter::kVersion, std::move(collector));
  if (error) std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::fflush(nullptr);
  _exit(error ? 1 : 0);
}
