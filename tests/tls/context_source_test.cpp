/*
 * Checks how TLS contexts are built from a server config and replaced when the files on disk
 * change. The handshake tests turn a config into a source with SourceFor, run its current context
 * against an OpenSSL client in Handshake, and compare the Outcome: whether the server accepted,
 * which certificate it showed, and which version and suite were agreed. Reloads are driven either
 * by calling Check directly or through the watcher thread. Configs that cannot work go to
 * ContextSource::New itself, because there the error text is the result.
 */
#include "tls/context_source.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/credentials.h"
#include "support/log_capture.h"
#include "support/service.h"
#include "tls/credential_file.h"
#include "util/asio.h"

namespace tls {
namespace {

using testing_support::TempDir;
using testing_support::TestCertificates;
using webconfig::ClientAuth;
using webconfig::TlsServerConfig;
using webconfig::TlsVersion;

// A config that works as it stands, with certificate and key from the same pair. Tests change
// single fields of it, so a different result comes from the field they changed.
TlsServerConfig ServerConfig(const std::string& name = "server-one") {
  TlsServerConfig config;
  config.cert_file = TestCertificates().Path(name + ".pem");
  config.key_file = TestCertificates().Path(name + ".key");
  return config;
}

// What the client brings to a handshake. Fields left at their defaults are not applied at all, so
// an empty Client behaves as OpenSSL's own defaults do.
struct Client {
  std::string cert{};  // a name from Certificates, or empty for none
  int max_version = 0;
  std::string ciphers{};  // TLS 1.2 suites offered, in the client's order; empty: OpenSSL's
  std::string ciphersuites{};  // TLS 1.3 suites offered; empty: OpenSSL's
  std::string groups{};
};

// The strings are filled in only after an accepted handshake and stay empty otherwise; the table
// tests compare against empty strings for refusals.
struct Outcome {
  bool accepted = false;  // the server finished its handshake
  std::string server_name;
  std::string version;
  std::string cipher;
};

// One handshake through a pair of memory buffers, no sockets.
Outcome Handshake(Context& server_context, const Client& client) {
  // An OpenSSL client context does not verify the server unless told to, so the test certificates
  // need no trust setup here. A refusal then comes from the server's rules or from the two sides
  // having nothing in common.
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  if (!client.cert.empty()) {
    SSL_CTX_use_certificate_file(client_ctx, TestCertificates().Path(client.cert + ".pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(client_ctx, TestCertificates().Path(client.cert + ".key").c_str(), SSL_FILETYPE_PEM);
  }
  // The version limit matters for the suites too: the cipher list covers TLS 1.2 and below, while
  // TLS 1.3 suites are set by a separate call.
  if (client.max_version != 0) SSL_CTX_set_max_proto_version(client_ctx, client.max_version);
  if (!client.ciphers.empty()) SSL_CTX_set_cipher_list(client_ctx, client.ciphers.c_str());
  if (!client.ciphersuites.empty()) SSL_CTX_set_ciphersuites(client_ctx, client.ciphersuites.c_str());
  if (!client.groups.empty()) SSL_CTX_set1_groups_list(client_ctx, client.groups.c_str());
  SSL* server = SSL_new(server_context.native_handle());
  SSL* client_ssl = SSL_new(client_ctx);
  BIO* server_bio = nullptr;
  BIO* client_bio = nullptr;
  // The two ends are joined: what one side writes, the other reads. Size 0 picks OpenSSL's default
  // buffer.
  BIO_new_bio_pair(&server_bio, 0, &client_bio, 0);
  // Passing the same BIO for reading and writing hands over a single reference, which SSL_free
  // releases later. The BIOs must therefore not be freed separately.
  SSL_set_bio(server, server_bio, server_bio);
  SSL_set_bio(client_ssl, client_bio, client_bio);
  SSL_set_accept_state(server);
  SSL_set_connect_state(client_ssl);

  // A result of 1 means done, and "want read" or "want write" only that the other side has to move
  // first. Everything else ends the handshake.
  auto failed = [](SSL* ssl, int result) {
    int error = SSL_get_error(ssl, result);
    return result != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
  };
  Outcome outcome;
  // Each round lets the client and then the server go as far as the bytes at hand allow; the
  // client is first because it opens the exchange. In TLS 1.2 the first round carries the hellos
  // and the server's certificate, the second completes the server, and the third completes the
  // client. The limit ends a handshake that makes no progress.
  for (int round = 0; round < 20; round++) {
    int client_result = SSL_do_handshake(client_ssl);
    int server_result = SSL_do_handshake(server);
    if (failed(server, server_result) || failed(client_ssl, client_result)) break;
    if (server_result == 1 && client_result == 1) {
      // TLS 1.3: the server judges the client's certificate after the client has finished; one
      // read on each side lets a refusal arrive.
      char byte;
      SSL_write(client_ssl, "x", 1);
      outcome.accepted = SSL_read(server, &byte, 1) == 1;
      break;
    }
  }
  if (outcome.accepted) {
    // This is the server's certificate as the client received it, so its common name tells which
    // pair the context was using. The call returns a reference of its own, which has to be freed.
    X509* certificate = SSL_get1_peer_certificate(client_ssl);
    char name[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    X509_free(certificate);
    outcome.server_name = name;
    outcome.version = SSL_get_version(server);
    outcome.cipher = SSL_get_cipher_name(server);
  }
  SSL_free(client_ssl);
  SSL_free(server);
  SSL_CTX_free(client_ctx);
  return outcome;
}

// Builds a source from a config that is expected to work. A failure is recorded with EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<ContextSource> SourceFor(TlsServerConfig config) {
  util::Result<std::shared_ptr<ContextSource>> source = ContextSource::New(std::move(config));
  EXPECT_TRUE(source.ok()) << source.error.Text();
  return source.value;
}

// Walks one source through an unchanged check, a good reload, a broken file and a recovery. The
// config's paths stay the same throughout; only the contents of the files change.
TEST(ContextSourceTest, FollowsTheCertificateOnDisk) {
  TempDir dir;
  auto install = [&dir](const std::string& name) { TestCertificates().Install(name, dir.path()); };
  install("server-one");
  TlsServerConfig config;
  config.cert_file = (dir.path() / "cert.pem").string();
  config.key_file = (dir.path() / "key.pem").string();
  std::shared_ptr<ContextSource> source = SourceFor(config);
  // Capturing starts after the source is built, so the entry counts below cover the reloads alone.
  testing_support::LogCapture log;

  std::shared_ptr<Context> first = source->Current();
  EXPECT_EQ(Handshake(*first, {}).server_name, "server-one");
  source->Check();
  EXPECT_EQ(source->Current(), first);  // unchanged files: no rebuild

  install("server-two");
  EXPECT_EQ(source->Current(), first);  // not checked yet
  source->Check();
  std::shared_ptr<Context> second = source->Current();
  EXPECT_EQ(Handshake(*second, {}).server_name, "server-two");
  EXPECT_EQ(Handshake(*first, {}).server_name, "server-one");  // what a connection already has stays
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].message, "Reloaded the TLS certificate");

  // A broken certificate keeps the last good context, and is reported once, not at every check.
  dir.Write("cert.pem", "not a certificate\n");
  source->Check();
  source->Check();
  // Comparing pointers is stricter than comparing names: the very same context must still be in
  // use, not an equal one built again.
  EXPECT_EQ(source->Current(), second);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[1].level, logging::Level::kError);
  EXPECT_EQ(log.entries()[1].message,
            "Reloading the TLS certificate failed, keeping the previous one: loading "
            "cert_file " +
                config.cert_file + ": no start line");

  // The context kept during the failure shows server-two, so going back to server-one proves that
  // a new load took place and that an earlier failure does not stop later ones.
  install("server-one");
  source->Check();
  EXPECT_EQ(Handshake(*source->Current(), {}).server_name, "server-one");
}

// Covers the path through the background thread, where the test asks for a check instead of
// running it itself.
TEST(ContextSourceTest, WatcherThreadChecksOnRequest) {
  TempDir dir;
  TestCertificates().Install("server-one", dir.path());
  TlsServerConfig config;
  config.cert_file = (dir.path() / "cert.pem").string();
  config.key_file = (dir.path() / "key.pem").string();
  std::shared_ptr<ContextSource> source = SourceFor(config);
  testing_support::LogCapture log;
  // With an hour between the regular checks, a reload seen within this test can only come from the
  // request below.
  source->WatchFiles(std::chrono::hours(1));
  TestCertificates().Install("server-two", dir.path());
  source->RequestCheck();
  // The check runs on another thread, so its result is polled: 500 tries with 10 ms pauses give it
  // at least 5 seconds. The loop also ends when the tries run out, which is why the name is
  // checked once more after it.
  for (int i = 0; i < 500 && Handshake(*source->Current(), {}).server_name != "server-two"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Handshake(*source->Current(), {}).server_name, "server-two");
}

// Tries each mode with three clients: one without a certificate, one signed by the CA and one
// self-signed.
TEST(ContextSourceTest, ClientCertificateModes) {
  struct Case {
    ClientAuth mode;
    bool without, signed_by_ca, self_signed;  // whether the server accepts each client
  };
  // The middle rows differ in one point each. Requiring any certificate turns away only the client
  // without one and takes the self-signed one, while verifying if given does the reverse.
  const std::vector<Case> cases = {
      {ClientAuth::kNoClientCert, true, true, true},
      {ClientAuth::kRequestClientCert, true, true, true},
      {ClientAuth::kRequireAnyClientCert, false, true, true},
      {ClientAuth::kVerifyClientCertIfGiven, true, true, false},
      {ClientAuth::kRequireAndVerifyClientCert, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TlsServerConfig config = ServerConfig();
    config.client_auth = c.mode;
    // The CA is also set for the two modes that do not verify. Their accepting the self-signed
    // client shows that having a CA file does not by itself switch verification on.
    if (c.mode != ClientAuth::kNoClientCert) config.client_ca_file = TestCertificates().Path("ca.pem");
    std::shared_ptr<ContextSource> source = SourceFor(config);
    // The versions judge the client's certificate at different points of the handshake, so a
    // refusal has to be seen in both.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      SCOPED_TRACE(version);
      EXPECT_EQ(Handshake(*source->Current(), {.max_version = version}).accepted, c.without);
      EXPECT_EQ(Handshake(*source->Current(), {.cert = "client", .max_version = version}).accepted, c.signed_by_ca);
      EXPECT_EQ(Handshake(*source->Current(), {.cert = "stranger", .max_version = version}).accepted, c.self_signed);
    }
  }
}

// Each case changes the working config, limits what the client offers and names the version and
// suite that must come out.
TEST(ContextSourceTest, VersionsSuitesAndCurves) {
  // The config side uses the standard suite names and the client side OpenSSL's names, so one
  // suite appears in the table under two spellings.
  auto suite = [](const char* name) { return webconfig::FindCipherSuite(name); };
  struct Case {
    std::string name;
    std::function<void(TlsServerConfig&)> configure;
    Client client;
    std::string version;  // negotiated; empty when the handshake must fail
    std::string cipher;
  };
  // The TLS 1.2 suites here are ECDHE-ECDSA ones, which a server with an RSA key could not use.
  // Replacing the server-one pair by an RSA one would break these cases.
  const std::vector<Case> cases = {
      {"defaults", [](TlsServerConfig&) {}, {}, "TLSv1.3", "TLS_AES_128_GCM_SHA256"},
      {"TLS 1.2 still allowed by default",
       [](TlsServerConfig&) {},
       {.max_version = TLS1_2_VERSION},
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.1 refused by default", [](TlsServerConfig&) {}, {.max_version = TLS1_1_VERSION}, "", ""},
      {"every modern TLS 1.2 suite is in the default set",
       [](TlsServerConfig&) {},
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-CHACHA20-POLY1305"},
       "TLSv1.2",
       "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"every TLS 1.3 suite is in the default set",
       [](TlsServerConfig&) {},
       {.ciphersuites = "TLS_CHACHA20_POLY1305_SHA256"},
       "TLSv1.3",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"CBC suites are not in the default set",
       [](TlsServerConfig&) {},
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES128-SHA"},
       "",
       ""},
      {"a CBC suite that is named",
       [&](TlsServerConfig& c) { c.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA")}; },
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES128-SHA"},
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA"},
      {"minimum TLS 1.3",
       [](TlsServerConfig& c) { c.min_version = TlsVersion::kTls13; },
       {.max_version = TLS1_2_VERSION},
       "",
       ""},
      {"maximum TLS 1.2",
       [](TlsServerConfig& c) { c.max_version = TlsVersion::kTls12; },
       {},
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"server's order",
       [&](TlsServerConfig& c) {
         // The server puts AES-256 first and the client AES-128. Both sides support both, so the
         // agreed suite shows whose order counted: AES-256 means the server's.
         c.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"),
                            suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256")};
       },
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384"},
       "TLSv1.2",
       "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"client's order",
       [&](TlsServerConfig& c) {
         c.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"),
                            suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256")};
         // The lists are the same as in the case before; only this switch differs, and the result
         // turns to AES-128, the client's first choice.
         c.prefer_server_cipher_suites = false;
       },
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384"},
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"a TLS 1.3 suite that is named",
       [&](TlsServerConfig& c) { c.cipher_suites = {suite("TLS_CHACHA20_POLY1305_SHA256")}; },
       {},
       "TLSv1.3",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"a named TLS 1.2 suite leaves TLS 1.3 at its defaults",
       [&](TlsServerConfig& c) { c.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256")}; },
       {},
       "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"curve the client does not offer",
       [](TlsServerConfig& c) { c.curve_preferences = {"P-384"}; },
       {.groups = "P-256"},
       "",
       ""},
      {"curve the client offers",
       [](TlsServerConfig& c) { c.curve_preferences = {"P-384"}; },
       {.groups = "X25519:P-384"},
       "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServerConfig config = ServerConfig();
    c.configure(config);
    // The temporary shared pointers live until the end of this statement, which keeps the source
    // and its context alive for the whole handshake.
    Outcome outcome = Handshake(*SourceFor(config)->Current(), c.client);
    // An empty expected version stands for a refusal. The outcome's strings are empty then too, so
    // the next two comparisons hold for both kinds of case.
    EXPECT_EQ(outcome.accepted, !c.version.empty());
    EXPECT_EQ(outcome.version, c.version);
    EXPECT_EQ(outcome.cipher, c.cipher);
  }
}

// Each case spoils a working config and expects an error that names the config field, the path and
// the reason.
TEST(ContextSourceTest, FilesThatDoNotMakeAContext) {
  TempDir dir;
  std::string garbage = dir.Write("garbage.pem", "not PEM\n").string();
  std::string fifo = (dir.path() / "fifo.pem").string();
  // Nothing opens the writing end of this FIFO. An ordinary blocking open for reading would wait
  // for a writer and hang the test, so the loader has to refuse the file without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit, the smallest size that must be refused.
  std::string oversized = dir.Write("big.pem", std::string(kMaxCredentialFileSize + 1, 'A')).string();
  std::string missing = (dir.path() / "missing.pem").string();
  struct Case {
    std::string name;
    std::function<void(TlsServerConfig&)> configure;
    std::string error;
  };
  // The path of the missing key appears twice in its message, once from the loader and once from
  // the failed open. A key that does not belong to the certificate is blamed on key_file, although
  // both files are readable.
  const std::vector<Case> cases = {
      {"certificate that is not PEM", [&](TlsServerConfig& c) { c.cert_file = garbage; },
       "loading cert_file " + garbage + ": no start line"},
      {"certificate that is a FIFO", [&](TlsServerConfig& c) { c.cert_file = fifo; },
       "loading cert_file " + fifo + ": not a regular file"},
      {"certificate that is a folder", [&](TlsServerConfig& c) { c.cert_file = dir.path().string(); },
       "loading cert_file " + dir.path().string() + ": not a regular file"},
      {"certificate over 1 MiB", [&](TlsServerConfig& c) { c.cert_file = oversized; },
       "loading cert_file " + oversized + ": larger than 1 MiB"},
      {"key that is missing", [&](TlsServerConfig& c) { c.key_file = missing; },
       "loading key_file " + missing + ": open " + missing + ": no such file or directory"},
      {"key that is not PEM", [&](TlsServerConfig& c) { c.key_file = garbage; },
       "loading key_file " + garbage + ": unsupported"},
      {"key of another certificate", [](TlsServerConfig& c) { c.key_file = TestCertificates().Path("server-two.key"); },
       "loading key_file " + TestCertificates().Path("server-two.key") + ": key values mismatch"},
      {"CA that is not PEM",
       [&](TlsServerConfig& c) {
         // This case sets the mode together with the file, so that the CA is really needed for
         // verifying clients.
         c.client_auth = ClientAuth::kRequireAndVerifyClientCert;
         c.client_ca_file = garbage;
       },
       "loading client_ca_file " + garbage + ": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServerConfig config = ServerConfig();
    c.configure(config);
    // SourceFor is not used here, as it would count the expected error as a test failure.
    util::Result<std::shared_ptr<ContextSource>> source = ContextSource::New(config);
    // Success is turned into an empty text. No case expects that, so a config that loads by
    // mistake fails the comparison.
    EXPECT_EQ(source.ok() ? "" : source.error.Text(), c.error);
  }
}

}  // namespace
}  // namespace tls
