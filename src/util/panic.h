#pragma once

#include <string_view>

namespace util {

// Ends the process for a programming fault, such as a label set that does not fit its family or a
// route registered twice, after writing the fault's text on standard error. Runtime failures are
// error values instead.
[[noreturn]] void Panic(std::string_view text);

}  // namespace util
