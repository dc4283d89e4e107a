/*
 * Formats a log entry as one line of start-up text, in colour for a terminal and as key=value
 * pairs otherwise. The first Format call tests the entry's output descriptor and keeps the answer,
 * so a formatter does not change its form if the output changes later.
 */
#include "logging/startup_formatter.h"

#include <sys/ioctl.h>
#include <termios.h>

#include "util/gotext.h"
#include "util/utf8.h"

namespace logging {
namespace {

constexpr size_t kMessageWidth = 44;

bool IsTerminal(int fd) {
  termios attributes;
  // TCGETS succeeds only on a terminal; a file or pipe makes it fail.
  return fd >= 0 && ioctl(fd, TCGETS, &attributes) == 0;
}

bool IsBareValueChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

std::string Value(std::string_view text) {
  for (char c : text) {
    // One character outside the bare set quotes the whole text: ready stays bare, a message with a
    // space does not.
    if (!IsBareValueChar(c)) return util::Quote(text);
  }
  return std::string(text);
}

std::string KeyValueLine(const Entry& entry) {
  std::string line = "level=";
  line += LevelName(entry.level);
  if (!entry.message.empty()) {
    line += " msg=";
    line += Value(entry.message);
  }
  line += '\n';
  return line;
}

int ColourCode(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError: return 31;
    case Level::kWarning: return 33;
    case Level::kDebug:
    case Level::kTrace: return 37;
    case Level::kInfo: break;
  }
  return 36;
}

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    // Counts code points, not bytes, so a two-byte é fills one column of the padding.
    text.remove_prefix(util::DecodeRune(text).length);
    count++;
  }
  return count;
}

std::string TerminalLine(const Entry& entry) {
  std::string level = UpperLevelName(entry.level).substr(0, 4);
  std::string_view message = entry.message;
  // The line end is added after the padding, so the message's own must go first.
  if (message.ends_with('\n')) message.remove_suffix(1);

  std::string line = "\x1b[" + std::to_string(ColourCode(entry.level)) + "m" + level + "\x1b[0m ";
  line += message;
  size_t width = CodePointCount(message);
  // A message of 40 code points gets 4 spaces; one of 44 or more gets none and is not cut.
  if (width < kMessageWidth) line.append(kMessageWidth - width, ' ');
  line += " \n";
  return line;
}

}  // namespace

std::string StartupFormatter::Format(const Entry& entry) {
  if (!is_terminal_) is_terminal_ = IsTerminal(entry.output_fd);
  return *is_terminal_ ? TerminalLine(entry) : KeyValueLine(entry);
}

}  // namespace logging
