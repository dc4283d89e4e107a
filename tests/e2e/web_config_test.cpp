// The web config file as an operator meets it: basic authentication and extra headers on every
// answer, and a file that cannot be used ending the start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/credentials.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(WebConfig, BasicAuthenticationAndHeaders) {
  TempDir dir;
  auto web = dir.Write("web.yml", "basic_auth_users:\n  alice: '" + kSecretHash +
                                      "'\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  Service service("web_config_file: " + web.string() + "\n");
  const std::pair<std::string, std::string> right = {"Authorization", "Basic YWxpY2U6c2VjcmV0"};    // alice:secret
  const std::pair<std::string, std::string> wrong = {"Authorization", "Basic YWxpY2U6aHVudGVyMg=="};  // alice:hunter2

  for (const char* path : {"/metrics", "/", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{{}, {wrong}}) {
      HttpResponse refused = HttpGet(service.port(), path, headers);
      EXPECT_EQ(refused.status, 401);
      EXPECT_EQ(refused.Header("WWW-Authenticate"), "Basic");
      EXPECT_EQ(refused.Header("X-Frame-Options"), "deny");
      EXPECT_EQ(refused.body, "Unauthorized\n");
    }
    HttpResponse answered = HttpGet(service.port(), path, {right});
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.Header("X-Frame-Options"), "deny");
  }
  EXPECT_THAT(HttpGet(service.port(), "/metrics", {right}).body, HasSubstr("zelq_"));
  HttpResponse health = HttpGet(service.port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.Header("X-Frame-Options"), "deny");

  EXPECT_EQ(service.Stop().exit_status, 0);
  std::string log = service.Log();
  EXPECT_THAT(log, HasSubstr("Loaded web config file from: " + web.string() + " (TLS off, basic authentication on)"));
  EXPECT_THAT(log, HasSubstr("Unauthorized request for \"/metrics\": no basic authentication credentials"));
  EXPECT_THAT(log, HasSubstr("Unauthorized request for \"/metrics\": wrong password or unknown user"));
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
}

TEST(WebConfig, FileThatCannotBeUsedEndsTheStart) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.yml").string();
  const std::string typo = dir.Write("typo.yml", "basic_auth_users: {}\ntls_config: {}\n").string();
  const std::string bad_cert_file = dir.Write("cert.pem", "not a certificate\n").string();
  dir.Write("key.pem", "not a key\n");
  const std::string bad_cert =
      dir.Write("tls.yml", "tls_server_config: {cert_file: cert.pem, key_file: key.pem}\n").string();
  struct Case {
    std::string yaml;  // the config file's web config setting
    std::string error;
  };
  const std::string config = (dir.path() / "config.yaml").string();
  const std::vector<Case> cases = {
      {"web_config_file: " + missing,
       "web config file " + missing + ": open " + missing + ": no such file or directory"},
      {"web_config_file: " + typo, "web config file " + typo + ": line 2: unknown key \"tls_config\""},
      {"web_config_file: " + bad_cert,
       "web config file " + bad_cert + ": loading cert_file " + bad_cert_file + ": no start line"},
      {"web_config_file: [" + typo + "]", "web_config_file in the config file " + config + " is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string log = (dir.path() / "exporter.log").string();
    std::filesystem::remove(log);
    dir.Write("config.yaml", "address: 127.0.0.1\nport: " + std::to_string(FreePort()) + "\nlog:\n  log_path: " + log +
                                 "\n" + c.yaml + "\n");
    ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");  // never listened
    EXPECT_THAT(result.err, ::testing::EndsWith("\n" + c.error + "\n"));
    EXPECT_THAT(ReadFile(log), HasSubstr("SetUp error: " + c.error + "\n"));
  }
}

}  // namespace
