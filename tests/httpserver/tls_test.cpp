// Connections over TLS: served like plain ones, plain HTTP on the TLS port answered with a short
// error, a failed handshake costing only its own connection, and the context asked anew for each
// connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "selfstats/counters.h"
#include "support/log_capture.h"
#include "support/service.h"
#include "test_server.h"
#include "util/asio.h"

namespace httpserver_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A self-signed certificate for 127.0.0.1, made once with the openssl tool.
const testing_support::TempDir& CertificateFolder() {
  static const testing_support::TempDir folder;
  static const int made =
      std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                   (folder.path() / "key.pem").string() + " -out " + (folder.path() / "cert.pem").string() +
                   " -subj /CN=127.0.0.1 -days 2 2>/dev/null")
                      .c_str());
  EXPECT_EQ(made, 0);
  return folder;
}

std::shared_ptr<boost::asio::ssl::context> ServerContext() {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  context->use_certificate_chain_file((CertificateFolder().path() / "cert.pem").string());
  context->use_private_key_file((CertificateFolder().path() / "key.pem").string(), boost::asio::ssl::context::pem);
  return context;
}

void Ok(http::ResponseWriter& writer, const http::Request& request) { writer.Write("ok " + request.path); }

std::string Curl(int port, const std::string& path) {
  testing_support::ProcessResult result = testing_support::RunToEnd(
      {"/usr/bin/curl", "-sk", "--max-time", "5", "--http1.1", "https://127.0.0.1:" + std::to_string(port) + path,
       "https://127.0.0.1:" + std::to_string(port) + path + "/again"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

TEST(TlsTest, ServesOverTlsAndAsksForTheContextPerConnection) {
  std::atomic<int> contexts_given = 0;
  auto context = ServerContext();
  TestServer server(Ok, "127.0.0.1", {}, {}, [&] {
    contexts_given++;
    return context;
  });
  // Two requests on one kept-alive connection, then a second connection.
  EXPECT_EQ(Curl(server.port(), "/a"), "ok /aok /a/again");
  EXPECT_EQ(Curl(server.port(), "/b"), "ok /bok /b/again");
  EXPECT_EQ(contexts_given, 2);
}

TEST(TlsTest, TellsTheClientThatNothingMoreFollowsBeforeClosing) {
  auto context = ServerContext();
  TestServer server(Ok, "127.0.0.1", {}, {}, [&] { return context; });
  // openssl's client reads on to the server's close and says "closed" after a close_notify alert,
  // "unexpected eof while reading" after a bare TCP close.
  const std::string command =
      "printf 'GET /a HTTP/1.1\\r\\nHost: h\\r\\nConnection: close\\r\\n\\r\\n' | "
      "openssl s_client -ign_eof -connect 127.0.0.1:" +
      std::to_string(server.port());
  testing_support::ProcessResult result = testing_support::RunToEnd({"/bin/sh", "-c", command});
  EXPECT_THAT(result.out, HasSubstr("\r\n\r\nok /a"));
  EXPECT_TRUE(result.out.ends_with("\nclosed\n")) << result.err;
}

TEST(TlsTest, PlainHttpAndBrokenHandshakesCostOnlyTheirConnection) {
  auto context = ServerContext();
  TestServer server(Ok, "127.0.0.1", {}, {}, [&] { return context; });
  const uint64_t failures_before = selfstats::Total(selfstats::Event::kTlsHandshakeFailure);
  std::string plain = testing_support::RawExchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_THAT(plain, StartsWith("HTTP/1.0 400 Bad Request\r\n"));
  EXPECT_THAT(plain, HasSubstr("Client sent an HTTP request to an HTTPS server."));
  // A handshake record with nonsense inside.
  testing_support::LogCapture log;
  std::string broken = testing_support::RawExchange(server.port(), std::string("\x16\x03\x01\x00\x05hello", 10));
  EXPECT_EQ(broken.find("HTTP/"), std::string::npos);
  // The log names the client and OpenSSL's reason.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].message,
              ::testing::MatchesRegex("http: TLS handshake error from 127.0.0.1:[0-9]+: unexpected message"));
  EXPECT_EQ(Curl(server.port(), "/after"), "ok /afterok /after/again");
  EXPECT_EQ(selfstats::Total(selfstats::Event::kTlsHandshakeFailure), failures_before + 2)
      << "a completed handshake counts as a failure, or a failed one does not";
}

}  // namespace
}  // namespace httpserver_test
