#include "live/client_stream.h"

#include "live/refused_lines.h"
#include "logging/logger.h"

namespace live {
namespace {

// How much one read may bring: many lines per system call.
constexpr size_t kReadChunk = 256 * 1024;
// Lines applied in one go; their replies overshoot the bound on owed bytes by at most this many.
constexpr size_t kLinesPerRun = 256;

}  // namespace

ClientStream::ClientStream(Feed& feed, std::string source, size_t max_unsent)
    : feed_(feed), source_(std::move(source)), max_unsent_(max_unsent), reader_(Feed::kMaxLineBytes, kReadChunk) {}

int64_t ClientStream::Take(size_t bytes) {
  int64_t lines = 0;
  reader_.Take(
      bytes,
      [this, &lines](std::string_view line, int64_t number) {
        if (overflowed()) return;
        run_.push_back({line, number});
        lines++;
        // Applied in runs so that owed replies are checked against the bound every few hundred lines.
        if (run_.size() >= kLinesPerRun) ApplyRun();
      },
      [this, &lines](int64_t number) {
        ApplyRun();  // replies stay in line order
        if (overflowed()) return;
        Refuse("line " + std::to_string(number) + ": longer than " + std::to_string(Feed::kMaxLineBytes) + " bytes");
        lines++;
      });
  ApplyRun();  // the run's lines point into the reader's buffer, valid until the next read
  return lines;
}

void ClientStream::Finish() {
  reader_.Finish([this](std::string_view line, int64_t number) { run_.push_back({line, number}); });
  ApplyRun();
  unsent_ += "{\"applied\":" + std::to_string(applied_) + ",\"refused\":" + std::to_string(refused_) + "}\n";
}

void ClientStream::ApplyRun() {
  if (run_.empty()) return;
  size_t first_error = unsent_.size();
  size_t refused = feed_.ApplyLines(run_, unsent_);
  applied_ += static_cast<int64_t>(run_.size() - refused);
  refused_ += static_cast<int64_t>(refused);
  run_.clear();
  for (size_t start = first_error; start < unsent_.size();) {
    size_t end = unsent_.find('\n', start);
    Log(std::string_view(unsent_).substr(start, end - start));
    start = end + 1;
  }
}

void ClientStream::Refuse(const std::string& error) {
  refused_++;
  unsent_ += error;
  unsent_ += '\n';
  Log(error);
}

void ClientStream::Log(std::string_view error) const {
  if (RefusedLines().Allow()) logging::Warnf("Live feed: %s refused %s", source_, error);
}

}  // namespace live
