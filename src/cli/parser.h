#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace cli {

// Where the parser writes, and the widths its help wraps to on each stream.
struct Console {
  std::ostream& out;
  std::ostream& err;
  int out_width = 80;
  int err_width = 80;
};

struct ParseOutcome {
  // Set when the parser printed help, a generated output or an error: the process ends with it.
  std::optional<int> exit_status;
  OptionValues values;  // complete when exit_status is empty
};

// The last element of the path by which the program was started.
std::string ApplicationName(std::string_view program_path);

// Parses the arguments that follow the program path, printing help, outputs and errors.
ParseOutcome ParseArguments(std::string_view app_name, std::vector<std::string> arguments, const Console& console);

}  // namespace cli
