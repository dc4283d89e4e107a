#include "live/client_stream.h"

#include "live/refused_lines.h"
#include "logging/logger.h"

namespace live {
namespace {

// How much one read may bring: many lines per system call.
constexpr size_t kReadChunk = 256 * 1024;

}  // namespace

ClientStream::ClientStream(Feed& feed, std::string source, size_t max_unsent)
    : feed_(feed), source_(std::move(source)), max_unsent_(max_unsent), reader_(Feed::kMaxLineBytes, kReadChunk) {}

int64_t ClientStream::Take(size_t bytes) {
  int64_t lines = 0;
  reader_.Take(
      bytes,
      [this, &lines](std::string_view line, int64_t number) {
        if (overflowed()) return;
        Apply(line, number);
        lines++;
      },
      [this, &lines](int64_t number) {
        if (overflowed()) return;
        Refuse("line " + std::to_string(number) + ": longer than " + std::to_string(Feed::kMaxLineBytes) + " bytes");
        lines++;
      });
  return lines;
}

void ClientStream::Finish() {
  reader_.Finish([this](std::string_view line, int64_t number) { Apply(line, number); });
  unsent_ += "{\"applied\":" + std::to_string(applied_) + ",\"refused\":" + std::to_string(refused_) + "}\n";
}

void ClientStream::Apply(std::string_view line, int64_t number) {
  if (util::Error error = feed_.ApplyLine(line, number)) {
    Refuse(error.Text());
  } else {
    applied_++;
  }
}

void ClientStream::Refuse(const std::string& error) {
  refused_++;
  unsent_ += error;
  unsent_ += '\n';
  if (RefusedLines().Allow()) logging::Warnf("Live feed: %s refused %s", source_, error);
}

}  // namespace live
