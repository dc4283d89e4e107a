#pragma once

// Splits a stream of bytes into lines in place: no copy and no allocation per line. A line longer
// than the limit is reported once and skipped up to its line end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace live {

// Hands each line of `text` that ends in "\n" to on_line(line), without the "\n"; returns what
// follows the last "\n", an unfinished line.
template <class OnLine>
std::string_view SplitLines(std::string_view text, OnLine on_line) {
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    on_line(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return text;
}

class LineReader {
 public:
  // `max_line` bytes at most per line, without its "\n"; `chunk` is how much one read may bring.
  LineReader(size_t max_line, size_t chunk);

  // Where the next read goes; Take then says how many bytes arrived.
  std::span<char> Room();
  // For each complete line: on_line(line, number); for each overlong one: on_overlong(number).
  // Numbers count from 1.
  void Take(size_t bytes, const std::function<void(std::string_view, int64_t)>& on_line,
            const std::function<void(int64_t)>& on_overlong);
  // At the end of the stream: a last line without "\n" still counts.
  void Finish(const std::function<void(std::string_view, int64_t)>& on_line);

 private:
  const size_t max_line_;
  std::vector<char> buffer_;
  size_t start_ = 0;        // first byte of the unfinished line
  size_t end_ = 0;          // end of the bytes read
  bool skipping_ = false;   // inside an overlong line, dropping bytes up to its end
  int64_t line_number_ = 0; // of the last line handed out or skipped
};

}  // namespace live
