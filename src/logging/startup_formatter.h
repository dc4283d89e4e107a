#pragma once

#include <optional>

#include "logging/logger.h"

namespace logging {

// The start-up text form on standard error: `level=info msg="..."`, or, on a terminal, a coloured
// four-letter level and the message padded to 44 characters.
class StartupFormatter : public Formatter {
 public:
  // `terminal_fd` is asked once, at the first entry, whether it is a terminal.
  explicit StartupFormatter(int terminal_fd = 2) : terminal_fd_(terminal_fd) {}
  std::string Format(const Entry& entry) override;

 private:
  int terminal_fd_;
  std::optional<bool> is_terminal_;
};

}  // namespace logging
