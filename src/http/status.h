#pragma once

#include <string_view>

namespace http {

// The reason phrase of a status code ("Not Found"), or an empty text for a code without one.
std::string_view StatusText(int status);

}  // namespace http
