#pragma once

// The part of the web configuration that acts on every request: extra response headers and basic
// authentication, as the check that the HTTP server runs before each request's handler.

#include "httpserver/admission.h"
#include "webconfig/web_config.h"

namespace server {

// Every response gets the configured headers. When users are configured, every route but a public
// one (the health check: load balancers probe it without credentials, and it tells no more than
// that the service runs) needs the credentials of one of them; a request without them is answered
// 401 with "WWW-Authenticate: Basic" and logged as a warning (never with the password), a few
// lines a second at most. Missing or malformed credentials and remembered passwords are decided at once;
// a password that needs a bcrypt waits in the server's queue of slow checks, behind the checks of
// client addresses that have failed less.
httpserver::AdmissionCheck AccessControl(const webconfig::WebConfig& config);

}  // namespace server
