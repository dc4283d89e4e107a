#pragma once

// What a client connection may cost, from the configuration's server block.

#include "config/records.h"
#include "httpserver/limits.h"

namespace server {

// `configured` is resolved (config::ResolveLimits); a connection count beyond what the open-file
// limit allows is lowered, with a warning.
httpserver::Limits ConnectionLimits(const config::ServerConfig& configured);

}  // namespace server
