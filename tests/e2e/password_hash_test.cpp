// The README's command for a password hash makes one that the service takes: its user logs in with
// that password and with no other.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/service.h"

namespace {

using namespace testing_support;

TEST(PasswordHashTest, TheReadmeHtpasswdCommandMakesAHashTheServiceTakes) {
  if (!std::filesystem::exists("/usr/bin/htpasswd")) GTEST_SKIP() << "apache2-utils is not installed";
  // The README's command, at cost 4 to keep the test quick: printf '%s' PASSWORD | htpasswd -niBC 10 USER
  TempDir dir;
  auto script = dir.Write("hash.sh", "printf '%s' 'correct horse' | /usr/bin/htpasswd -niBC 4 prometheus\n");
  ProcessResult made = RunToEnd({"/bin/sh", script.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::string hash = made.out.substr(made.out.find(':') + 1);
  hash = hash.substr(0, hash.find('\n'));
  ASSERT_TRUE(hash.starts_with("$2y$04$")) << made.out;

  auto web = dir.Write("web.yml", "basic_auth_users:\n  prometheus: '" + hash + "'\n");
  Service service("web_config_file: " + web.string() + "\n");
  // prometheus:correct horse and prometheus:correct hors
  EXPECT_EQ(HttpGet(service.port(), "/metrics", {{"Authorization", "Basic cHJvbWV0aGV1czpjb3JyZWN0IGhvcnNl"}}).status,
            200);
  EXPECT_EQ(HttpGet(service.port(), "/metrics", {{"Authorization", "Basic cHJvbWV0aGV1czpjb3JyZWN0IGhvcnM="}}).status,
            401);
}

}  // namespace
