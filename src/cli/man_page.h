#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/flags.h"

namespace cli {

// A manual page in troff markup (section 1) listing the visible options.
std::string RenderManPage(std::string_view app_name, std::span<const Flag> flags);

}  // namespace cli
