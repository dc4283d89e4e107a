#include "live/line_reader.h"

#include <cstring>

namespace live {

LineReader::LineReader(size_t max_line, size_t chunk) : max_line_(max_line), buffer_(max_line + 1 + chunk) {}

std::span<char> LineReader::Room() {
  // What is left of an unfinished line moves to the front; it is shorter than a line may be.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void LineReader::Take(size_t bytes, const std::function<void(std::string_view, int64_t)>& on_line,
                      const std::function<void(int64_t)>& on_overlong) {
  end_ += bytes;
  std::string_view unfinished =
      SplitLines(std::string_view(buffer_.data() + start_, end_ - start_), [&](std::string_view line) {
        if (skipping_) {
          skipping_ = false;
        } else if (line.size() > max_line_) {
          on_overlong(++line_number_);
        } else {
          on_line(line, ++line_number_);
        }
      });
  start_ = end_ - unfinished.size();
  if (end_ - start_ > max_line_) {
    // Too long already: reported now, and its bytes dropped as they come.
    if (!skipping_) on_overlong(++line_number_);
    skipping_ = true;
    start_ = end_;
  }
}

void LineReader::Finish(const std::function<void(std::string_view, int64_t)>& on_line) {
  if (!skipping_ && end_ > start_) on_line(std::string_view(buffer_.data() + start_, end_ - start_), ++line_number_);
  start_ = end_;
}

}  // namespace live
