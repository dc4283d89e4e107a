#pragma once

// What a client connection may cost, from the configuration's server block.

#include "config/records.h"
#include "httpserver/limits.h"

namespace server {

// Values that are not positive take the built-in defaults; a connection count beyond what the
// open-file limit allows is lowered, with a warning.
httpserver::Limits ConnectionLimits(const config::ServerConfig& configured);

}  // namespace server
