#include "webconfig/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "selfstats/counters.h"
#include "support/fake_http.h"
#include "support/log_capture.h"
#include "webconfig/access_handler.h"
#include "webconfig/bcrypt.h"

namespace webconfig {
namespace {

using testing_support::RecordingWriter;
using testing_support::RequestFor;

// A bcrypt hash of `password` at the lowest cost, with a fresh salt.
std::string HashOf(const std::string& password, const char* prefix = "$2b$") {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(prefix, 4, nullptr, 0, setting, sizeof setting), nullptr);
  crypt_data data{};
  return crypt_r(password.c_str(), setting, &data);
}

TEST(BcryptTest, MatchesEachVariant) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    SCOPED_TRACE(prefix);
    std::string hash = HashOf("secret", prefix);
    EXPECT_TRUE(IsBcryptHash(hash));
    EXPECT_EQ(BcryptCost(hash), 4);
    EXPECT_TRUE(BcryptMatches("secret", hash));
    EXPECT_FALSE(BcryptMatches("Secret", hash));
    EXPECT_FALSE(BcryptMatches("", hash));
    // crypt reads up to a NUL byte; the bytes after it must not be ignored.
    EXPECT_FALSE(BcryptMatches(std::string("secret\0more", 11), hash));
  }
}

TEST(BasicAuthTest, RemembersSuccessOnlyForTheSameUserPasswordAndHash) {
  BasicAuth auth({{"alice", HashOf("secret")}, {"bob", HashOf("other")}});
  EXPECT_TRUE(auth.Check("alice", "secret"));
  // Now cached: the cache must still tell users and passwords apart.
  EXPECT_FALSE(auth.Check("bob", "secret"));
  EXPECT_FALSE(auth.Check("alice", "other"));
  EXPECT_FALSE(auth.Check("alice", "secret "));
  EXPECT_TRUE(auth.Check("alice", "secret"));
  EXPECT_TRUE(auth.Check("bob", "other"));
  EXPECT_FALSE(auth.Check("carol", "secret"));
  EXPECT_FALSE(auth.Check("", ""));
}

// A handler that records that it ran.
struct Inner {
  int calls = 0;
  http::Handler handler() {
    return [this](http::ResponseWriter& writer, const http::Request&) {
      calls++;
      writer.Write("metrics");
    };
  }
};

http::Request WithAuthorization(std::string path, std::string value) {
  http::Request request = RequestFor("GET", std::move(path));
  request.header.Set("Authorization", value);
  return request;
}

TEST(AccessControlTest, AsksForCredentialsOnEveryPathButHealth) {
  // "alice:secret", "alice:hunter2", "bob:secret", "alice" without a colon.
  const std::string good = "Basic YWxpY2U6c2VjcmV0";
  struct Case {
    std::string name;
    http::Request request;
    bool passes;
    std::string logged;  // part of the warning for a refused request
  };
  const std::vector<Case> cases = {
      {"health check without credentials", RequestFor("GET", "/healthz"), true, ""},
      {"right credentials", WithAuthorization("/metrics", good), true, ""},
      {"scheme in lower case", WithAuthorization("/", "basic YWxpY2U6c2VjcmV0"), true, ""},
      {"no credentials", RequestFor("GET", "/metrics"), false,
       "Unauthorized request for \"/metrics\": no basic authentication credentials"},
      {"no credentials for the landing page", RequestFor("GET", "/"), false, "no basic authentication credentials"},
      {"a path that only begins like the health check", RequestFor("GET", "/healthz/x"), false, "no basic"},
      {"wrong password", WithAuthorization("/metrics", "Basic YWxpY2U6aHVudGVyMg=="), false,
       "Unauthorized request for \"/metrics\": wrong password or unknown user \"alice\""},
      {"unknown user", WithAuthorization("/metrics", "Basic Ym9iOnNlY3JldA=="), false, "unknown user \"bob\""},
      {"other scheme", WithAuthorization("/metrics", "Bearer YWxpY2U6c2VjcmV0"), false, "no basic"},
      {"not base64", WithAuthorization("/metrics", "Basic YWxpY2U6c2VjcmV0!"), false, "no basic"},
      {"no colon", WithAuthorization("/metrics", "Basic YWxpY2U="), false, "no basic"},
  };
  const WebConfig config{.tls = std::nullopt,
                         .basic_auth_users = {{"alice", HashOf("secret")}},
                         .headers = {{"Strict-Transport-Security", "max-age=31536000"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogCapture log;
    Inner inner;
    http::Handler handler = WithAccessControl(inner.handler(), config);
    RecordingWriter writer;
    const uint64_t failures_before = selfstats::Total(selfstats::Event::kAuthenticationFailure);
    handler(writer, c.request);
    EXPECT_EQ(selfstats::Total(selfstats::Event::kAuthenticationFailure), failures_before + (c.passes ? 0 : 1));
    // The extra headers go on every answer, refusals included.
    EXPECT_EQ(writer.Get("Strict-Transport-Security"), "max-age=31536000");
    if (c.passes) {
      EXPECT_EQ(inner.calls, 1);
      EXPECT_EQ(writer.status, 200);
      EXPECT_EQ(writer.Get("WWW-Authenticate"), std::nullopt);
      EXPECT_TRUE(log.entries().empty());
    } else {
      EXPECT_EQ(inner.calls, 0);
      EXPECT_EQ(writer.status, 401);
      EXPECT_EQ(writer.Get("WWW-Authenticate"), "Basic");
      EXPECT_EQ(writer.body, "Unauthorized\n");
      ASSERT_EQ(log.entries().size(), 1u);
      EXPECT_EQ(log.entries()[0].level, logging::Level::kWarning);
      EXPECT_NE(log.entries()[0].message.find(c.logged), std::string::npos) << log.entries()[0].message;
      for (const char* password : {"hunter2", "secret"}) {
        EXPECT_EQ(log.entries()[0].message.find(password), std::string::npos) << "the log shows the password";
      }
    }
  }
}

TEST(AccessControlTest, WithoutUsersOnlyAddsHeaders) {
  Inner inner;
  const WebConfig config{.tls = std::nullopt, .basic_auth_users = {}, .headers = {{"X-Frame-Options", "deny"}}};
  http::Handler handler = WithAccessControl(inner.handler(), config);
  RecordingWriter writer;
  handler(writer, RequestFor("GET", "/metrics"));
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(writer.body, "metrics");
  EXPECT_EQ(writer.Get("X-Frame-Options"), "deny");
}

}  // namespace
}  // namespace webconfig
