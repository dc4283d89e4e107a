#pragma once

// The part of the web configuration that acts on every request: extra response headers and basic
// authentication.

#include <map>
#include <memory>
#include <string>

#include "http/message.h"
#include "webconfig/basic_auth.h"

namespace webconfig {

// Wraps `next`: every response gets `headers`; when `auth` is set, every path but /healthz needs
// the credentials of a configured user, and a request without them is answered 401 with
// "WWW-Authenticate: Basic" and logged as a warning (never with the password).
http::Handler WithAccessControl(http::Handler next, std::shared_ptr<BasicAuth> auth,
                                std::map<std::string, std::string> headers);

}  // namespace webconfig
