#pragma once

#include <string>
#include <string_view>

namespace util {

// A JSON string that is also safe inside HTML: < > & and the JavaScript line separators are
// escaped, and each byte that is not valid UTF-8 becomes \ufffd.
std::string JsonString(std::string_view text);

}  // namespace util
