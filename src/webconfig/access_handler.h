#pragma once

// The part of the web configuration that acts on every request: extra response headers and basic
// authentication.

#include "http/message.h"
#include "webconfig/web_config.h"

namespace webconfig {

// Wraps `next`: every response gets the configured headers; when users are configured, every path
// but /healthz needs the credentials of one of them, and a request without them is answered 401
// with "WWW-Authenticate: Basic" and logged as a warning (never with the password).
http::Handler WithAccessControl(http::Handler next, const WebConfig& config);

}  // namespace webconfig
