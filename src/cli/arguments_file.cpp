/*
 * Reads an arguments file in chunks of up to 16 KiB and cuts them into lines. The splitter holds
 * an unfinished line between chunks, so a line may span several reads. Any failure or exceeded
 * limit discards what was collected and returns only an error.
 */
#include "cli/arguments_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/goformat.h"
#include "util/gotext.h"

namespace cli {
namespace {

// Collects complete lines as bytes arrive.
class LineSplitter {
 public:
  // False once the line being collected has become too long.
  bool Add(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        Finish();
        continue;
      }
      line_ += c;
      // Checked per byte, so an endless line stops here; a carriage return counts towards the
      // length.
      if (line_.size() >= kMaxArgumentLineLength) return false;
    }
    return true;
  }

  std::vector<std::string> TakeArguments() {
    // The last line may lack a line end.
    if (!line_.empty()) Finish();
    return std::move(arguments_);
  }

 private:
  void Finish() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // An empty line becomes an empty argument; "#" counts only as the first byte.
    if (!line_.starts_with('#')) arguments_.push_back(std::move(line_));
    line_.clear();
  }

  std::string line_;
  std::vector<std::string> arguments_;
};

}  // namespace

util::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  util::Result<util::UniqueFd> file = util::OpenFile(path, O_RDONLY);
  if (!file.ok()) return util::Error(util::Sprintf("failed to open arguments file %q: %s", path, file.error));
  auto read_failure = [&](std::string_view reason) {
    return util::Error(util::Sprintf("failed to read arguments from %q: %s", path, reason));
  };
  LineSplitter lines;
  char buffer[16384];
  size_t total = 0;
  while (true) {
    ssize_t count = ::read(file.value.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return read_failure(util::PathError("read", path, errno).Text());
    if (count == 0) break;
    total += static_cast<size_t>(count);
    // Counted while reading, since a pipe has no size to ask for beforehand; exactly 1 MiB still
    // passes.
    if (total > kMaxArgumentsFileSize) return read_failure("file too large (more than 1 MiB)");
    if (!lines.Add(std::string_view(buffer, static_cast<size_t>(count)))) {
      return read_failure("line too long (64 KiB or more)");
    }
  }
  return lines.TakeArguments();
}

}  // namespace cli
