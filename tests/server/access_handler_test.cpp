/*
 * Drives the admission check that AccessControl builds from a web configuration, with no server or
 * socket involved. A request is resolved to one of the service's routes and handed to the check,
 * which settles it at once or leaves a password check to be run through slow_check. Decide goes
 * through both stages in the calling thread. A check remembers passwords that passed and failures
 * by client address, so tests of that memory keep one check across their steps, and the order of
 * the steps matters. Refusals are also observed from outside, in the log and the failure counter,
 * which belong to the whole process.
 */
#include "server/access_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "selfstats/counters.h"
#include "server/routes.h"
#include "support/credentials.h"
#include "support/fake_http.h"
#include "support/log_capture.h"

namespace server {
namespace {

using testing_support::RecordingWriter;
using testing_support::RequestFor;

// The request's route among the service's own.
http::Route ServiceRoute(const http::Request& request) {
  // Built on the first call and kept until the process ends, so the routes handed out stay backed
  // by a living router.
  static const std::shared_ptr<http::Router> kRouter = NewRouter("/metrics", {}, "zelq_exporter", "1.0.0");
  return kRouter->Resolve(request);
}

// The value is the whole header, scheme included, so a case can vary the scheme as well as the
// credentials.
http::Request WithAuthorization(std::string path, std::string value) {
  http::Request request = RequestFor("GET", std::move(path));
  request.header.Set("Authorization", value);
  return request;
}

using Verdict = httpserver::Admission::Verdict;

// Runs the admission check as the server does, the slow part at once; returns the first verdict and
// whether the request was admitted in the end.
std::pair<Verdict, bool> Decide(const httpserver::AdmissionCheck& admit, const http::Request& request,
                                RecordingWriter& writer, std::string_view client = "127.0.0.1") {
  // Both stages get the same writer, because a refusal writes its 401 at whichever stage decides
  // it.
  httpserver::Admission admission = admit(ServiceRoute(request), request, client, writer);
  // slow_check is called only for kCheckSlowly. A refused request without credentials gives
  // {kRefuse, false} here, while a wrong password goes on and gives {kCheckSlowly, false}.
  if (admission.verdict != Verdict::kCheckSlowly) return {admission.verdict, admission.verdict == Verdict::kAdmit};
  return {Verdict::kCheckSlowly, admission.slow_check(writer)};
}

// Both values name the same user, so a different outcome can come only from the password.
const std::string kGood = "Basic YWxpY2U6c2VjcmV0";          // alice:secret
const std::string kWrongPassword = "Basic YWxpY2U6aHVudGVyMg==";  // alice:hunter2

// Each case builds its own check, so a password remembered from an earlier row can't let a later
// one in without a hash.
TEST(AccessControlTest, AsksForCredentialsOnEveryPathButHealth) {
  struct Case {
    std::string name;
    http::Request request;
    bool passes;
    std::string logged;  // part of the warning for a refused request
  };
  // The row that is not base64 is the good value with one character added, which voids the
  // credentials as a whole. The long path has 5001 characters with its slash. The log quotes 64 of
  // them, the slash and 63 times x, and puts the dots after the closing quote to mark the cut.
  const std::vector<Case> cases = {
      {"health check without credentials", RequestFor("GET", "/healthz"), true, ""},
      {"right credentials", WithAuthorization("/metrics", kGood), true, ""},
      {"scheme in lower case", WithAuthorization("/", "basic YWxpY2U6c2VjcmV0"), true, ""},
      {"no credentials", RequestFor("GET", "/metrics"), false,
       "Unauthorized request for \"/metrics\": no basic authentication credentials"},
      {"no credentials for the landing page", RequestFor("GET", "/"), false, "no basic authentication credentials"},
      {"a path that only begins like the health check", RequestFor("GET", "/healthz/x"), false, "no basic"},
      {"wrong password", WithAuthorization("/metrics", kWrongPassword), false,
       "Unauthorized request for \"/metrics\": wrong password or unknown user \"alice\""},
      {"unknown user", WithAuthorization("/metrics", "Basic Ym9iOnNlY3JldA=="), false, "unknown user \"bob\""},
      {"other scheme", WithAuthorization("/metrics", "Bearer YWxpY2U6c2VjcmV0"), false, "no basic"},
      {"not base64", WithAuthorization("/metrics", "Basic YWxpY2U6c2VjcmV0!"), false, "no basic"},
      {"no colon", WithAuthorization("/metrics", "Basic YWxpY2U="), false, "no basic"},
      {"long path, quoted in part", RequestFor("GET", "/" + std::string(5000, 'x')), false,
       "Unauthorized request for \"/" + std::string(63, 'x') + "\"...: no basic"},
  };
  const webconfig::WebConfig config{.tls = std::nullopt,
                                    .basic_auth_users = {{"alice", testing_support::kSecretHash}},
                                    .headers = {{"Strict-Transport-Security", "max-age=31536000"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the count of exactly one entry below from including
    // earlier refusals.
    testing_support::LogCapture log;
    httpserver::AdmissionCheck admit = AccessControl(config);
    RecordingWriter writer;
    // The counter keeps what earlier cases and tests added, so only the difference across this one
    // request means anything.
    const uint64_t failures_before = selfstats::Total(selfstats::Event::kAuthenticationFailure);
    bool passed = Decide(admit, c.request, writer).second;
    EXPECT_EQ(selfstats::Total(selfstats::Event::kAuthenticationFailure), failures_before + (c.passes ? 0 : 1));
    // The extra headers go on every answer, refusals included.
    EXPECT_EQ(writer.Get("Strict-Transport-Security"), "max-age=31536000");
    // An admitted request must leave no trace of a refusal: no challenge header and no log entry.
    if (c.passes) {
      EXPECT_TRUE(passed);
      EXPECT_EQ(writer.Get("WWW-Authenticate"), std::nullopt);
      EXPECT_TRUE(log.entries().empty());
    } else {
      EXPECT_FALSE(passed);
      EXPECT_EQ(writer.status, 401);
      EXPECT_EQ(writer.Get("WWW-Authenticate"), "Basic");
      EXPECT_EQ(writer.body, "Unauthorized\n");
      // This has to stop the test on failure, since the lines below read entry 0.
      ASSERT_EQ(log.entries().size(), 1u);
      EXPECT_EQ(log.entries()[0].level, logging::Level::kWarning);
      EXPECT_NE(log.entries()[0].message.find(c.logged), std::string::npos) << log.entries()[0].message;
      // Both passwords are searched for in each refusal, whichever was sent, so a wrong password
      // must stay out of the log just like the right one.
      for (const char* password : {"hunter2", "secret"}) {
        EXPECT_EQ(log.entries()[0].message.find(password), std::string::npos) << "the log shows the password";
      }
    }
  }
}

// Only a password that has not passed before costs a bcrypt; everything else is decided at once.
TEST(AccessControlTest, HashesOnlyPasswordsNotYetRemembered) {
  const webconfig::WebConfig config{
      .tls = std::nullopt, .basic_auth_users = {{"alice", testing_support::kSecretHash}}, .headers = {}};
  // Shared by all steps: the second step is admitted at once only because the first one passed the
  // slow check here.
  httpserver::AdmissionCheck admit = AccessControl(config);
  struct Step {
    std::string name;
    http::Request request;
    Verdict verdict;
    bool passes;
  };
  // The wrong password is hashed again on its second try, so failures are not remembered as passes
  // are. An unknown user takes the same slow path as a wrong password. A NUL byte in either part
  // is refused without a hash; a hash function that reads C strings would stop at that byte and
  // ignore the rest.
  const std::vector<Step> steps = {
      {"first good check", WithAuthorization("/metrics", kGood), Verdict::kCheckSlowly, true},
      {"remembered", WithAuthorization("/metrics", kGood), Verdict::kAdmit, true},
      {"wrong password", WithAuthorization("/metrics", kWrongPassword), Verdict::kCheckSlowly, false},
      {"wrong password again", WithAuthorization("/metrics", kWrongPassword), Verdict::kCheckSlowly, false},
      {"no credentials", RequestFor("GET", "/metrics"), Verdict::kRefuse, false},
      {"password with a NUL byte", WithAuthorization("/", "Basic YWxpY2U6c2VjcmV0AHg="), Verdict::kRefuse, false},
      {"unknown user with a NUL byte", WithAuthorization("/", "Basic YWwAaWNlOnNlY3JldA=="), Verdict::kRefuse, false},
      {"unknown user", WithAuthorization("/", "Basic Ym9iOnNlY3JldA=="), Verdict::kCheckSlowly, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    RecordingWriter writer;
    EXPECT_EQ(Decide(admit, step.request, writer), std::make_pair(step.verdict, step.passes));
  }
}

// The rank is the number of failures on record for the client address when the request comes in,
// kept apart for each address.
TEST(AccessControlTest, AnAddressThatKeepsFailingRanksBehindOthers) {
  const webconfig::WebConfig config{
      .tls = std::nullopt, .basic_auth_users = {{"alice", testing_support::kSecretHash}}, .headers = {}};
  httpserver::AdmissionCheck admit = AccessControl(config);
  // Calls the check directly because Decide drops the rank.
  auto rank_of = [&admit](std::string_view client, const std::string& credentials) {
    RecordingWriter writer;
    http::Request request = WithAuthorization("/metrics", credentials);
    httpserver::Admission admission = admit(ServiceRoute(request), request, client, writer);
    // This holds for the good password too, as it has not yet passed in this check when it is
    // used.
    EXPECT_EQ(admission.verdict, Verdict::kCheckSlowly);
    int rank = admission.rank;
    // The result is dropped, but the call is needed: only here does it turn out whether the
    // password was right, and the next rank depends on that.
    admission.slow_check(writer);
    return rank;
  };
  // Three failures from the first address read 0, 1 and 2. The second address still starts at 0,
  // and the good password then reads 3, the failures before it.
  EXPECT_EQ(rank_of("10.0.0.1", kWrongPassword), 0);
  EXPECT_EQ(rank_of("10.0.0.1", kWrongPassword), 1);
  EXPECT_EQ(rank_of("10.0.0.1", kWrongPassword), 2);
  EXPECT_EQ(rank_of("10.0.0.2", kWrongPassword), 0);
  // A success wipes the address's record.
  EXPECT_EQ(rank_of("10.0.0.1", kGood), 3);
  EXPECT_EQ(rank_of("10.0.0.1", kWrongPassword), 0);
}

TEST(AccessControlTest, LogsAFewRefusalsASecond) {
  const webconfig::WebConfig config{
      .tls = std::nullopt, .basic_auth_users = {{"alice", testing_support::kSecretHash}}, .headers = {}};
  httpserver::AdmissionCheck admit = AccessControl(config);
  testing_support::LogCapture log;
  // Without credentials a request is refused with no bcrypt, so fifty of them take little time.
  for (int i = 0; i < 50; i++) {
    RecordingWriter writer;
    Decide(admit, RequestFor("GET", "/metrics"), writer);
    // The limit holds for the log alone: each of the fifty requests still gets its 401.
    EXPECT_EQ(writer.status, 401);
  }
  // A test running slowly may cross into a second window, with a report of what was left out.
  EXPECT_GE(log.entries().size(), 5u);
  // Two windows of 5 entries and one report between them make 11.
  EXPECT_LE(log.entries().size(), 11u);
}

}  // namespace
}  // namespace server
