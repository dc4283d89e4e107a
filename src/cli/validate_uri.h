#pragma once

#include <string_view>

#include "util/error.h"

namespace cli {

// No error when `text` is an http or https URI in the form of an HTTP request target.
// Otherwise "invalid URI format: parse \"<text>\": <reason>" (the parse error kept as the cause)
// or "unsupported scheme: <scheme>", the scheme in lower case and empty for a bare path.
util::Error ValidateURI(std::string_view text);

}  // namespace cli
