// The command line with arguments files. The input is split at NUL bytes: the first part holds the
// command-line arguments, one per line, and parts 1 to 3 become the files "1" to "3" of a scratch
// folder. "@@" anywhere stands for "@" and that folder's path, so "@@2" names file 2.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "support.h"

namespace {

constexpr int kFileCount = 3;

std::string ReplaceMarker(std::string_view text, const std::string& folder) {
  std::string out;
  while (true) {
    const size_t marker = text.find("@@");
    out += text.substr(0, marker);
    if (marker == std::string_view::npos) return out;
    out += "@" + folder + "/";
    text.remove_prefix(marker + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFolder folder("arguments");
  const std::string input = ReplaceMarker(fuzz::AsText(data, size), folder.path());

  std::vector<std::string_view> parts;
  std::string_view rest = input;
  while (parts.size() <= kFileCount) {
    const size_t end = rest.find('\0');
    parts.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (int file = 1; file <= kFileCount; file++) {
    const std::string path = folder.path() + "/" + std::to_string(file);
    if (static_cast<size_t>(file) < parts.size()) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << parts[file];
    } else {
      unlink(path.c_str());
    }
  }

  std::vector<std::string> arguments;
  for (std::string_view line : fuzz::SplitLines(parts[0])) arguments.emplace_back(line);
  std::ostringstream out, err;
  const cli::ParseOutcome outcome = cli::ParseArguments("zelq_exporter", std::move(arguments), cli::Console{out, err});
  // A parse that goes on prints nothing; one that fails prints exactly its error line.
  const std::string printed = out.str(), error_line = err.str();
  const bool quiet = printed.empty() && error_line.empty();
  const bool one_error_line = printed.empty() && error_line.starts_with("zelq_exporter: error: ") &&
                              error_line.ends_with(", try --help\n") && error_line.find('\n') == error_line.size() - 1;
  if ((!outcome.exit_status && !quiet) || (outcome.exit_status == 1 && !one_error_line)) {
    std::fprintf(stderr, "exit status %d, output \"%s\", error output \"%s\"\n", outcome.exit_status.value_or(-1),
                 printed.c_str(), error_line.c_str());
    std::abort();
  }
  return 0;
}
