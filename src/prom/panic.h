#pragma once

#include <string_view>

namespace prom {

// Ends the process for a programming fault, such as a label set that does not fit its family,
// after writing the fault's text on standard error.
[[noreturn]] void Panic(std::string_view text);

}  // namespace prom
