// The service over TLS as its clients meet it: a real Prometheus scraping with basic authentication
// and a client certificate, and a certificate replaced on disk while the service runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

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

TEST(Tls, ACertificateReplacedOnDiskIsServedToTheNextConnection) {
  TempDir dir;
  TestCertificates().Install("server-one", dir.path());
  auto web = dir.Write("web.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n");
  Service service("web_config_file: " + web.string() + "\n");
  EXPECT_EQ(ServedSubject(service.port()), "CN=server-one");

  TestCertificates().Install("server-two", dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the files are looked at once a second
  EXPECT_EQ(ServedSubject(service.port()), "CN=server-two");
  EXPECT_EQ(service.Stop().exit_status, 0);
  EXPECT_THAT(service.Log(), HasSubstr("Reloaded the TLS certificate"));
}

}  // namespace
