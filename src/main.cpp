#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/options.h"
#include "exporter.h"
#include "metrics/sample_data.h"
#include "util/allocator_tuning.h"
#include "util/file_limit.h"

int main(int argc, char** argv) {
  // Made first: its counters count from the start of the process.
  std::shared_ptr<metrics::ResourceStateCollector> collector = metrics::NewSampleCollector();
  // A closed pipe on standard output or error must not end the service: such writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  util::RaiseOpenFileLimit();
  util::KeepFreedMemoryForReuse();
  cli::SetProcessArguments(argc, argv);
  util::Error error = exporter::Run("zelq_exporter", exporter::kVersion, std::move(collector));
  if (error) std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::fflush(nullptr);
  // Threads that serve connections may still run: end without tearing down static objects under them.
  _exit(error ? 1 : 0);
}
