/*
 * Cuts the service's bytes into lines and sorts them: a counts line is kept, a later one replacing
 * it, and other lines go to the error stream, flushed. Take accepts pieces cut anywhere, as an
 * unfinished line waits in partial_ for the next call; Finish has to follow the last Take.
 */
#include "feedclient/answer.h"

#include <charconv>

namespace feedclient {
namespace {

// Reads the digits at the front of `text` into `value` and drops them; false when there are none.
bool TakeCount(std::string_view& text, int64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a minus sign, hence the second test; a number too large for int64_t fails
  // the first.
  if (error != std::errc() || value < 0) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<Counts> ParseCounts(std::string_view line) {
  Counts counts;
  // Each step eats its part of `line`, so only the closing brace may be left.
  if (TakePrefix(line, "{\"applied\":") && TakeCount(line, counts.applied) && TakePrefix(line, ",\"refused\":") &&
      TakeCount(line, counts.refused) && line == "}") {
    return counts;
  }
  return std::nullopt;
}

void Answer::Take(std::string_view bytes) {
  size_t line_end;
  while ((line_end = bytes.find('\n')) != std::string_view::npos) {
    partial_.append(bytes.substr(0, line_end));
    TakeLine(partial_);
    partial_.clear();
    bytes.remove_prefix(line_end + 1);
  }
  partial_.append(bytes);
}

void Answer::Finish() {
  if (!partial_.empty()) TakeLine(partial_);
  partial_.clear();
}

void Answer::TakeLine(std::string_view line) {
  if (auto counts = ParseCounts(line)) {
    counts_ = counts;
  } else {
    errors_ << line << '\n' << std::flush;
  }
}

}  // namespace feedclient
