#pragma once

#include <optional>

#include "logging/logger.h"

namespace logging {

// The start-up text form on standard error: `level=info msg="..."`, or, when the logger's output is
// a terminal, a coloured four-letter level and the message padded to 44 characters. Time stamps
// and callers are not shown.
class StartupFormatter : public Formatter {
 public:
  std::string Format(const Entry& entry) override;

 private:
  std::optional<bool> is_terminal_;  // decided at the first entry
};

}  // namespace logging
