#include "webconfig/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "webconfig/bcrypt.h"
#include "webconfig/failing_clients.h"

namespace webconfig {
namespace {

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

TEST(FailingClients, ForgetsOldFailuresAndTheLeastRecentAddressWhenFull) {
  FailingClients failing(2);
  const FailingClients::Clock::time_point start{std::chrono::hours(1)};
  failing.RecordFailure("a", start);
  failing.RecordFailure("a", start);
  failing.RecordFailure("b", start + std::chrono::seconds(1));
  EXPECT_EQ(failing.Failures("a", start), 2);
  EXPECT_EQ(failing.Failures("a", start + FailingClients::kForgetAfter), 0);
  failing.RecordFailure("c", start + std::chrono::seconds(2));  // full: "a" failed least recently
  EXPECT_EQ(failing.Failures("a", start + std::chrono::seconds(2)), 0);
  EXPECT_EQ(failing.Failures("b", start + std::chrono::seconds(2)), 1);
  EXPECT_EQ(failing.Failures("c", start + std::chrono::seconds(2)), 1);
}

}  // namespace
}  // namespace webconfig
