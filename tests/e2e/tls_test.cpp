// The service over TLS as its clients meet it: a real Prometheus scraping with basic authentication
// and a client certificate, and a certificate replaced on disk while the service runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/credentials.h"
#include "support/prometheus.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// A service serving TLS with server-one's certificate and asking alice for the password "secret".
Service TlsService(const TempDir& dir, const std::string& name, const std::string& client_auth) {
  auto web = dir.Write(name + ".yml", "tls_server_config:\n  cert_file: " + TestCertificates().Path("server-one.pem") +
                                          "\n  key_file: " + TestCertificates().Path("server-one.key") + "\n" +
                                          client_auth + "basic_auth_users:\n  alice: '" + kSecretHash + "'\n");
  return Service("web_config_file: " + web.string() + "\n");
}

// The YAML of an https scrape job that trusts the test CA.
std::string HttpsScrapeConfig(const std::string& job, int port, const std::string& password,
                              const std::string& client_cert) {
  std::string settings = "    scheme: https\n    tls_config:\n      ca_file: " + TestCertificates().Path("ca.pem") +
                         "\n      server_name: server-one\n";
  if (!client_cert.empty()) {
    settings += "      cert_file: " + TestCertificates().Path(client_cert + ".pem") +
                "\n      key_file: " + TestCertificates().Path(client_cert + ".key") + "\n";
  }
  settings += "    basic_auth:\n      username: alice\n      password: " + password + "\n";
  return ScrapeConfig(job, port, settings);
}

class PrometheusOverTls : public ::testing::TestWithParam<ScrapeFormat> {};

TEST_P(PrometheusOverTls, ScrapesWithTheRightCredentialsOnly) {
  if (!PrometheusServer::Installed()) GTEST_SKIP() << "prometheus is not installed";
  TempDir dir;
  Service password_only = TlsService(dir, "password-only", "");
  Service client_cert = TlsService(
      dir, "client-cert",
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + TestCertificates().Path("ca.pem") + "\n");
  PrometheusServer prometheus(HttpsScrapeConfig("password", password_only.port(), "secret", "") +
                                  HttpsScrapeConfig("wrong_password", password_only.port(), "hunter2", "") +
                                  HttpsScrapeConfig("client_cert", client_cert.port(), "secret", "client") +
                                  HttpsScrapeConfig("no_client_cert", client_cert.port(), "secret", ""),
                              GetParam().flags);

  for (const char* job : {"password", "client_cert"}) {
    SCOPED_TRACE(job);
    ExpectSampleValues(prometheus, job);
  }
  struct Refused {
    std::string job;
    std::string error;
  };
  for (const Refused& refused :
       {Refused{"wrong_password", "401 Unauthorized"}, Refused{"no_client_cert", "tls: certificate required"}}) {
    SCOPED_TRACE(refused.job);
    EXPECT_THAT(prometheus.QueryUntilAnswered("up{job=\"" + refused.job + "\"}"), HasSubstr(",\"0\""));
    EXPECT_THAT(prometheus.LastScrapeError(refused.job), HasSubstr(refused.error));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PrometheusOverTls, ::testing::ValuesIn(ScrapeFormats()),
                         [](const auto& info) { return info.param.name; });

// The subject of the certificate that the service shows a new connection, like "CN=server-one".
std::string ServedSubject(int port) {
  ProcessResult result = RunToEnd(
      {"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-nameopt", "RFC2253"});
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("subject=")) return line.substr(8);
  }
  ADD_FAILURE() << "no certificate served: " << result.err;
  return "";
}

// Polls the subject that new connections are shown until it is `subject`; false after `timeout`.
bool ServesWithin(int port, const std::string& subject, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (ServedSubject(port) != subject) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The status code of an HTTPS GET on a new connection, "000" when none came.
std::string HttpsStatus(int port, const std::string& path) {
  return RunToEnd({"/usr/bin/curl", "-sk", "-o", "/dev/null", "-m", "5", "-w", "%{http_code}",
                   "https://127.0.0.1:" + std::to_string(port) + path})
      .out;
}

TEST(Tls, ACertificateReplacedOnDiskIsServedToTheNextConnection) {
  TempDir dir;
  TestCertificates().Install("server-one", dir.path());
  auto web = dir.Write("web.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n");
  Service service("web_config_file: " + web.string() + "\n");
  EXPECT_EQ(ServedSubject(service.port()), "CN=server-one");

  TestCertificates().Install("server-two", dir.path());
  EXPECT_TRUE(ServesWithin(service.port(), "CN=server-two", std::chrono::seconds(5)));
  EXPECT_EQ(service.Stop().exit_status, 0);
  EXPECT_THAT(service.Log(), HasSubstr("Reloaded the TLS certificate"));
}

// What no certificate file may be: the reload must neither block nor read without bound.
TEST(Tls, AFifoOrAHugeFileRenamedOverTheCertificateKeepsThePairInUse) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"huge",
       [](const std::filesystem::path& path) {
         std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n"
                             << std::string(2 * 1024 * 1024, 'A') << "\n-----END CERTIFICATE-----\n";
       },
       "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestCertificates().Install("server-one", dir.path());
    auto web = dir.Write("web.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n");
    Service service("web_config_file: " + web.string() + "\n");
    c.make(dir.path() / "new.pem");
    std::filesystem::rename(dir.path() / "new.pem", dir.path() / "cert.pem");

    // Scrapes on new connections over more than two checks of the files.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    int scrapes = 0;
    while (std::chrono::steady_clock::now() < until) {
      EXPECT_EQ(HttpsStatus(service.port(), "/metrics"), "200");
      scrapes++;
    }
    EXPECT_GE(scrapes, 2);
    EXPECT_EQ(ServedSubject(service.port()), "CN=server-one");

    // The real files put back are served again.
    TestCertificates().Install("server-two", dir.path());
    EXPECT_TRUE(ServesWithin(service.port(), "CN=server-two", std::chrono::seconds(5)));
    EXPECT_EQ(service.Stop().exit_status, 0);
    std::string log = service.Log();
    std::string failed = "Reloading the TLS certificate failed, keeping the previous one: loading cert_file " +
                         (dir.path() / "cert.pem").string() + ": " + c.reason;
    EXPECT_THAT(log, HasSubstr(failed));
    EXPECT_EQ(log.find("Reloading the TLS certificate failed", log.find(failed) + 1), std::string::npos) << log;
  }
}

}  // namespace
