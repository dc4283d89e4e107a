/*
 * Takes the first source that gives a width. An integer in COLUMNS is returned as it stands, even
 * zero or negative, whereas a terminal's width counts only when positive.
 */
#include "cli/terminal_width.h"

#include <sys/ioctl.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace cli {
namespace {

constexpr int kDefaultWidth = 80;

std::optional<int> ParseInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus; without this test "+-5" would read as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int HelpWidth(const char* columns_variable, int fd) {
  if (columns_variable != nullptr) {
    if (std::optional<int> columns = ParseInteger(columns_variable)) return *columns;
  }
  winsize size{};
  // A terminal that reports no size (a fresh pseudo-terminal, for instance) counts as none.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace cli
