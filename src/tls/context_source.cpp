#include "tls/context_source.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "logging/logger.h"
#include "tls/credential_file.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace tls {
namespace {

using webconfig::ClientAuth;
using webconfig::TlsServerConfig;
using webconfig::TlsVersion;
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The reason of OpenSSL's first queued error, the most specific one, its queue cleared.
std::string OpenSslReason() {
  unsigned long code = ERR_peek_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown TLS library error";
}

util::Error Failed(const std::string& what) { return util::Error(what + ": " + OpenSslReason()); }

int ProtocolVersion(TlsVersion version) {
  switch (version) {
    case TlsVersion::kTls10: return TLS1_VERSION;
    case TlsVersion::kTls11: return TLS1_1_VERSION;
    case TlsVersion::kTls12: return TLS1_2_VERSION;
    case TlsVersion::kTls13: return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

// OpenSSL's lists of the configured suites, TLS 1.3 apart; a version without configured suites
// gets the modern ones.
std::pair<std::string, std::string> CipherLists(const TlsServerConfig& config) {
  auto join = [](std::string& list, std::string_view name) { list += (list.empty() ? "" : ":") + std::string(name); };
  std::string tls12;
  std::string tls13;
  for (const webconfig::CipherSuite* suite : config.cipher_suites) join(suite->tls13 ? tls13 : tls12, suite->openssl);
  const bool tls12_configured = !tls12.empty();
  const bool tls13_configured = !tls13.empty();
  for (const webconfig::CipherSuite& suite : webconfig::CipherSuites()) {
    if (suite.modern && !(suite.tls13 ? tls13_configured : tls12_configured)) {
      join(suite.tls13 ? tls13 : tls12, suite.openssl);
    }
  }
  return {tls12, tls13};
}

// Reads a file in memory, so that OpenSSL never opens a path itself.
util::Result<Bio> ReadIntoMemory(const std::string& path) {
  util::Result<std::string> content = ReadCredentialFile(path);
  if (!content.ok()) return content.error;
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || BIO_write(bio.get(), content.value.data(), static_cast<int>(content.value.size())) !=
                  static_cast<int>(content.value.size())) {
    return util::Error(OpenSslReason());
  }
  return bio;
}

// A key with a passphrase is refused rather than asked for on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The server certificate, then the chain certificates that follow it.
util::Error UseCertificateChain(SSL_CTX* ctx, const std::string& path) {
  util::Result<Bio> bio = ReadIntoMemory(path);
  if (!bio.ok()) return bio.error;
  X509* certificate = PEM_read_bio_X509_AUX(bio.value.get(), nullptr, NoPassphrase, nullptr);
  if (certificate == nullptr || SSL_CTX_use_certificate(ctx, certificate) != 1) {
    X509_free(certificate);
    return util::Error(OpenSslReason());
  }
  X509_free(certificate);
  SSL_CTX_clear_chain_certs(ctx);
  while (X509* chain = PEM_read_bio_X509(bio.value.get(), nullptr, NoPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, chain) != 1) {
      X509_free(chain);
      return util::Error(OpenSslReason());
    }
  }
  // The end of the file shows as "no start line".
  if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE) return util::Error(OpenSslReason());
  ERR_clear_error();
  return {};
}

// Also checks that the key belongs to the certificate.
util::Error UsePrivateKey(SSL_CTX* ctx, const std::string& path) {
  util::Result<Bio> bio = ReadIntoMemory(path);
  if (!bio.ok()) return bio.error;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.value.get(), nullptr, NoPassphrase, nullptr);
  bool used = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  if (!used) return util::Error(OpenSslReason());
  return {};
}

// The CAs that client certificates are checked against, with their revocation lists; their names
// go to the client with the certificate request, so that it can pick a certificate.
util::Error UseClientCas(SSL_CTX* ctx, const std::string& path) {
  util::Result<Bio> bio = ReadIntoMemory(path);
  if (!bio.ok()) return bio.error;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.value.get(), nullptr, NoPassphrase, nullptr);
  if (infos == nullptr) return util::Error(OpenSslReason());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int found = 0;
  bool ok = true;
  for (int i = 0; i < sk_X509_INFO_num(infos) && ok; i++) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      ok = X509_STORE_add_cert(store, info->x509) == 1 && SSL_CTX_add_client_CA(ctx, info->x509) == 1;
      found++;
    }
    if (info->crl != nullptr) {
      ok = ok && X509_STORE_add_crl(store, info->crl) == 1;
      found++;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (!ok) return util::Error(OpenSslReason());
  ERR_clear_error();
  if (found == 0) return util::Error("no certificate or crl found");
  return {};
}

// Accepts whatever certificate the client sends: the modes that ask for one without verifying it.
int AcceptAny(int, X509_STORE_CTX*) { return 1; }

util::Error SetClientAuth(SSL_CTX* ctx, const TlsServerConfig& config) {
  if (!config.client_ca_file.empty()) {
    if (util::Error error = UseClientCas(ctx, config.client_ca_file)) {
      return util::Error("loading client_ca_file " + config.client_ca_file + ": " + error.Text());
    }
  }
  switch (config.client_auth) {
    case ClientAuth::kNoClientCert: SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); break;
    case ClientAuth::kRequestClientCert: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAny); break;
    case ClientAuth::kRequireAnyClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAny);
      break;
    case ClientAuth::kVerifyClientCertIfGiven: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr); break;
    case ClientAuth::kRequireAndVerifyClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  return {};
}

util::Result<std::shared_ptr<Context>> Build(const TlsServerConfig& config) {
  // The error queue is per thread: whatever a connection on this thread left there is not ours to report.
  ERR_clear_error();
  auto context = std::make_shared<Context>(Context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // A record is read with one receive call where it arrives whole (not its 5-byte header first, then
  // the rest); what a call reads beyond a record waits in the session for the next read.
  SSL_CTX_set_read_ahead(ctx, 1);
  if (config.prefer_server_cipher_suites) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(ctx, ProtocolVersion(config.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, ProtocolVersion(config.max_version)) != 1) {
    return Failed("setting the TLS versions");
  }
  auto [tls12, tls13] = CipherLists(config);
  if (SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1 || SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) {
    return Failed("setting the cipher suites");
  }
  if (!config.curve_preferences.empty()) {
    std::string groups;
    for (const std::string& group : config.curve_preferences) groups += (groups.empty() ? "" : ":") + group;
    if (SSL_CTX_set1_groups_list(ctx, groups.c_str()) != 1) return Failed("setting the curve preferences");
  }
  if (util::Error error = UseCertificateChain(ctx, config.cert_file)) {
    return util::Error("loading cert_file " + config.cert_file + ": " + error.Text());
  }
  if (util::Error error = UsePrivateKey(ctx, config.key_file)) {
    return util::Error("loading key_file " + config.key_file + ": " + error.Text());
  }
  if (util::Error error = SetClientAuth(ctx, config)) return error;
  // Resumed sessions must stay within this service when client certificates are checked.
  static constexpr unsigned char kSessionContext[] = "zelq_exporter";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return context;
}

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

util::Result<std::shared_ptr<ContextSource>> ContextSource::New(webconfig::TlsServerConfig config) {
  auto source = std::make_shared<ContextSource>(std::move(config));
  if (util::Error error = source->Rebuild()) return error;
  return source;
}

ContextSource::ContextSource(webconfig::TlsServerConfig config) : config_(std::move(config)) {}

ContextSource::~ContextSource() = default;

void ContextSource::Check() {
  // A build that failed is tried again only once the files change again, not at every check.
  if (Stamps() == stamps_) return;
  if (util::Error error = Rebuild()) {
    logging::Errorf("Reloading the TLS certificate failed, keeping the previous one: %v", error);
  } else {
    logging::Info("Reloaded the TLS certificate");
  }
}

void ContextSource::WatchFiles(std::chrono::milliseconds interval) {
  watcher_ = std::jthread([this, interval](const std::stop_token& stop) { Watch(stop, interval); });
}

void ContextSource::RequestCheck() {
  {
    std::lock_guard lock(wake_mutex_);
    check_requested_ = true;
  }
  wake_.notify_one();
}

void ContextSource::Watch(const std::stop_token& stop, std::chrono::milliseconds interval) {
  while (true) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, stop, interval, [this] { return check_requested_; });
      if (stop.stop_requested()) return;
      check_requested_ = false;
    }
    Check();
  }
}

ContextSource::FileStamp ContextSource::StampOf(const std::string& path) {
  FileStamp stamp;
  if (path.empty()) return stamp;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    stamp.error = errno;
    return stamp;
  }
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modified_ns = Nanoseconds(status.st_mtim);
  stamp.changed_ns = Nanoseconds(status.st_ctim);
  return stamp;
}

std::vector<ContextSource::FileStamp> ContextSource::Stamps() const {
  return {StampOf(config_.cert_file), StampOf(config_.key_file), StampOf(config_.client_ca_file)};
}

util::Error ContextSource::Rebuild() {
  stamps_ = Stamps();
  util::Result<std::shared_ptr<Context>> context = Build(config_);
  if (!context.ok()) return context.error;
  current_.store(std::move(context.value));
  return {};
}

}  // namespace tls
