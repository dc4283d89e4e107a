#pragma once

namespace cli {

// The width that help written to `fd` wraps to: `columns_variable` (the value of COLUMNS, or null
// when unset) when it is an integer, else the width of the terminal on `fd`, else 80.
int HelpWidth(const char* columns_variable, int fd);

}  // namespace cli
