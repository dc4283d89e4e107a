#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/flags.h"

namespace cli {

// The help text: the usage line and one row per visible option, with descriptions wrapped to
// fit `width` columns.
std::string RenderHelp(std::string_view app_name, std::span<const Flag> flags, int width);

}  // namespace cli
