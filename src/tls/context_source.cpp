#include "tls/context_source.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "logging/logger.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace tls {
namespace {

using webconfig::ClientAuth;
using webconfig::TlsServerConfig;
using webconfig::TlsVersion;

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

// Accepts whatever certificate the client sends: the modes that ask for one without verifying it.
int AcceptAny(int, X509_STORE_CTX*) { return 1; }

util::Error SetClientAuth(SSL_CTX* ctx, const TlsServerConfig& config) {
  if (!config.client_ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, config.client_ca_file.c_str(), nullptr) != 1) {
      return Failed("loading client_ca_file " + config.client_ca_file);
    }
    // The CA names go to the client with the certificate request, so that it can pick a certificate.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.client_ca_file.c_str());
    if (names == nullptr) return Failed("loading client_ca_file " + config.client_ca_file);
    SSL_CTX_set_client_CA_list(ctx, names);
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
  if (SSL_CTX_use_certificate_chain_file(ctx, config.cert_file.c_str()) != 1) {
    return Failed("loading cert_file " + config.cert_file);
  }
  // Also checks that the key belongs to the certificate.
  if (SSL_CTX_use_PrivateKey_file(ctx, config.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Failed("loading key_file " + config.key_file);
  }
  if (util::Error error = SetClientAuth(ctx, config)) return error;
  // Resumed sessions must stay within this service when client certificates are checked.
  static constexpr unsigned char kSessionContext[] = "zelq_exporter";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return context;
}

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

util::Result<std::shared_ptr<ContextSource>> ContextSource::New(webconfig::TlsServerConfig config,
                                                                std::chrono::milliseconds check_interval) {
  auto source = std::make_shared<ContextSource>(std::move(config), check_interval);
  if (util::Error error = source->Rebuild()) return error;
  return source;
}

ContextSource::ContextSource(webconfig::TlsServerConfig config, std::chrono::milliseconds check_interval)
    : config_(std::move(config)),
      check_interval_(check_interval),
      next_check_(std::chrono::steady_clock::now() + check_interval) {}

ContextSource::~ContextSource() = default;

std::shared_ptr<Context> ContextSource::Current() {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (now < next_check_) return context_;
  next_check_ = now + check_interval_;
  // A build that failed is tried again only once the files change again, not at every check.
  if (Stamps() != stamps_) {
    if (util::Error error = Rebuild()) {
      logging::Errorf("Reloading the TLS certificate failed, keeping the previous one: %v", error);
    } else {
      logging::Info("Reloaded the TLS certificate");
    }
  }
  return context_;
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

// Called with the lock held, or before the object is shared.
util::Error ContextSource::Rebuild() {
  stamps_ = Stamps();
  util::Result<std::shared_ptr<Context>> context = Build(config_);
  if (!context.ok()) return context.error;
  context_ = std::move(context.value);
  return {};
}

}  // namespace tls
