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
  while (start_ < end_) {
    const char* begin = buffer_.data() + start_;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (newline == nullptr) break;
    auto length = static_cast<size_t>(newline - begin);
    start_ += length + 1;
    if (skipping_) {
      skipping_ = false;
    } else if (length > max_line_) {
      on_overlong(++line_number_);
    } else {
      on_line(std::string_view(begin, length), ++line_number_);
    }
  }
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
