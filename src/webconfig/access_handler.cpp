/*
 * Wraps an HTTP handler so that the configured headers are set and basic authentication is checked
 * before the wrapped handler runs. The wrapper asks Authorized, which decodes the Authorization
 * header and passes the result to the shared BasicAuth. A refusal is counted, answered with 401
 * and goes no further.
 */
#include "webconfig/access_handler.h"

#include <memory>
#include <optional>
#include <utility>

#include "logging/logger.h"
#include "selfstats/counters.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/gotext.h"
#include "webconfig/basic_auth.h"

namespace webconfig {
namespace {

struct Credentials {
  std::string user;
  std::string password;
};

// The user and password of an "Authorization: Basic ..." header.
std::optional<Credentials> BasicCredentials(const http::Request& request) {
  std::string_view value = request.header.Get("Authorization");
  constexpr std::string_view kScheme = "basic ";
  if (!util::HasPrefixFold(value, kScheme)) return std::nullopt;
  std::optional<std::string> decoded = util::DecodeBase64(value.substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  // Splits at the first colon, so a password may hold colons itself: "ann:a:b" gives user "ann"
  // and password "a:b".
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool Authorized(BasicAuth& auth, const http::Request& request) {
  std::optional<Credentials> credentials = BasicCredentials(request);
  if (!credentials) {
    logging::Warnf("Unauthorized request for %s: no basic authentication credentials", util::Quote(request.path));
    return false;
  }
  if (!auth.Check(credentials->user, credentials->password)) {
    logging::Warnf("Unauthorized request for %s: wrong password or unknown user %s", util::Quote(request.path),
                   util::Quote(credentials->user));
    return false;
  }
  return true;
}

}  // namespace

http::Handler WithAccessControl(http::Handler next, const WebConfig& config) {
  std::shared_ptr<BasicAuth> auth;
  // Without configured users auth stays null, which turns the check off.
  if (!config.basic_auth_users.empty()) auth = std::make_shared<BasicAuth>(config.basic_auth_users);
  // The lambda keeps its own copy of the headers, so config need not outlive it. Copies of the
  // lambda share one BasicAuth and with it the remembered checks.
  return [next = std::move(next), auth = std::move(auth), headers = config.headers](http::ResponseWriter& writer,
                                                                                    const http::Request& request) {
    // Set before the check, so that a 401 carries these headers too.
    for (const auto& [name, value] : headers) writer.Header().Set(name, value);
    // Load balancers probe the health check without credentials; it tells no more than that the service runs.
    if (auth != nullptr && request.path != "/healthz" && !Authorized(*auth, request)) {
      selfstats::Count(selfstats::Event::kAuthenticationFailure);
      writer.Header().Set("WWW-Authenticate", "Basic");
      http::Error(writer, "Unauthorized", 401);
      return;
    }
    next(writer, request);
  };
}

}  // namespace webconfig
