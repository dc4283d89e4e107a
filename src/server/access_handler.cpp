/*
 * Builds the admission check that sets the configured headers and enforces basic authentication.
 * Gate::Admit settles at once what it can: public routes and remembered credentials pass, while
 * missing and hopeless ones are refused. The rest get the verdict kCheckSlowly, with a rank taken
 * from the client's failures and a callback that checks the password when it is called. That
 * callback records its outcome in failing_, the same state from which the rank is read.
 */
#include "server/access_handler.h"

#include <memory>
#include <optional>
#include <utility>

#include "logging/limited.h"
#include "logging/logger.h"
#include "selfstats/counters.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/gotext.h"
#include "webconfig/basic_auth.h"
#include "webconfig/failing_clients.h"

namespace server {
namespace {

using httpserver::Admission;
using webconfig::BasicAuth;
using webconfig::FailingClients;
using webconfig::WebConfig;

// How much of a path or user name a log line quotes: enough to recognise it, too little to wash
// the log away.
constexpr size_t kQuotedPathBytes = 64;
constexpr size_t kQuotedUserBytes = 32;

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
  // Splits at the first colon, so a password may itself hold colons: "user:a:b" gives the password
  // "a:b". An empty user or password is passed on as it is.
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// Holds the state that the requests under one AccessControl share. It must be owned by a
// shared_ptr before Admit runs, because Admit calls shared_from_this.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  explicit Gate(const WebConfig& config) : headers_(config.headers) {
    if (!config.basic_auth_users.empty()) auth_ = std::make_unique<BasicAuth>(config.basic_auth_users);
  }

  Admission Admit(const http::Route& route, const http::Request& request, std::string_view client,
                  http::ResponseWriter& writer) {
    // Set before any decision, so that refusals carry the configured headers too.
    for (const auto& [name, value] : headers_) writer.Header().Set(name, value);
    if (auth_ == nullptr || route.is_public) return {};
    std::optional<Credentials> credentials = BasicCredentials(request);
    if (!credentials) {
      if (no_credentials_log_.Allow()) {
        logging::Warnf("Unauthorized request for %s: no basic authentication credentials",
                       util::QuotePrefix(request.path, kQuotedPathBytes));
      }
      Refuse(writer);
      return Refused();
    }
    if (auth_->Remembered(credentials->user, credentials->password)) return {};
    if (auth_->Hopeless(credentials->user, credentials->password)) {
      RefuseWrongPassword(request.path, credentials->user, writer);
      return Refused();
    }
    // The callback holds its own copies of the credentials, client and path and keeps the gate
    // alive, so it does not depend on the request or the client view still existing. It answers
    // through the writer it is given, not through the one passed to Admit.
    return {.verdict = Admission::Verdict::kCheckSlowly,
            .rank = failing_.Failures(client, FailingClients::Clock::now()),
            .slow_check = [self = shared_from_this(), credentials = std::move(*credentials),
                           client = std::string(client), path = request.path](http::ResponseWriter& answer) {
              return self->CheckPassword(credentials, client, path, answer);
            }};
  }

 private:
  // On false the refusal has already been written to `writer`; on true nothing has been written.
  bool CheckPassword(const Credentials& credentials, const std::string& client, const std::string& path,
                     http::ResponseWriter& writer) {
    if (auth_->Check(credentials.user, credentials.password)) {
      failing_.RecordSuccess(client);
      return true;
    }
    failing_.RecordFailure(client, FailingClients::Clock::now());
    RefuseWrongPassword(path, credentials.user, writer);
    return false;
  }

  void RefuseWrongPassword(std::string_view path, std::string_view user, http::ResponseWriter& writer) {
    // The limit affects only the log line: the refusal is counted and written either way.
    if (wrong_credentials_log_.Allow()) {
      logging::Warnf("Unauthorized request for %s: wrong password or unknown user %s",
                     util::QuotePrefix(path, kQuotedPathBytes), util::QuotePrefix(user, kQuotedUserBytes));
    }
    Refuse(writer);
  }

  static Admission Refused() {
    Admission refused;
    refused.verdict = Admission::Verdict::kRefuse;
    return refused;
  }

  static void Refuse(http::ResponseWriter& writer) {
    selfstats::Count(selfstats::Event::kAuthenticationFailure);
    // Set before http::Error, so that the challenge is in place when the response is written.
    writer.Header().Set("WWW-Authenticate", "Basic");
    http::Error(writer, "Unauthorized", 401);
  }

  const std::map<std::string, std::string> headers_;
  std::unique_ptr<BasicAuth> auth_;  // null when no users are configured
  FailingClients failing_;
  logging::LimitedLines no_credentials_log_{"requests without credentials", logging::Level::kWarning};
  logging::LimitedLines wrong_credentials_log_{"requests with wrong credentials", logging::Level::kWarning};
};

}  // namespace

httpserver::AdmissionCheck AccessControl(const WebConfig& config) {
  auto gate = std::make_shared<Gate>(config);
  // The check shares ownership of the gate, so the gate lives as long as a copy of the check or a
  // pending slow check holds it.
  return [gate](const http::Route& route, const http::Request& request, std::string_view client,
                http::ResponseWriter& writer) { return gate->Admit(route, request, client, writer); };
}

}  // namespace server
