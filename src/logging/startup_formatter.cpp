#include "logging/startup_formatter.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace logging {
namespace {

bool NeedsQuoting(std::string_view text) {
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

}  // namespace

std::string StartupFormatter::Format(const Entry& entry) {
  if (!is_terminal_) {
    termios attributes;
    is_terminal_ = ioctl(terminal_fd_, TCGETS, &attributes) == 0;
  }
  std::string line = "level=";
  line += LevelName(entry.level);
  if (!entry.message.empty()) {
    line += " msg=";
    line += NeedsQuoting(entry.message) ? util::Quote(entry.message) : entry.message;
  }
  line += '\n';
  return line;
}

}  // namespace logging
