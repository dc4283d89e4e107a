#pragma once

#include <string_view>

namespace server {

// The style sheet of the landing page when none is given: a base block, then a second block that
// repeats every rule and adds the looping animations.
std::string_view DefaultStyle();

}  // namespace server
