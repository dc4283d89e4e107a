#pragma once

// The names that web configuration files use for TLS versions, cipher suites and curves, and what
// OpenSSL calls them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webconfig {

enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

struct CipherSuite {
  std::string_view name;     // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"
  std::string_view openssl;  // "ECDHE-RSA-AES128-GCM-SHA256"
  bool tls13;                // configured apart from the suites of earlier versions
  bool modern;               // forward secret with an AEAD cipher: part of the default set
};

// The suites that can be named; RSA key exchange, CBC with SHA-256/384, 3DES and RC4 are left out.
std::span<const CipherSuite> CipherSuites();
const CipherSuite* FindCipherSuite(std::string_view name);

// "TLS10" to "TLS13".
std::optional<TlsVersion> ParseTlsVersion(std::string_view name);
std::string_view TlsVersionName(TlsVersion version);

// "CurveP256", "CurveP384", "CurveP521", "X25519" to OpenSSL's group names.
std::optional<std::string_view> FindCurve(std::string_view name);

// The names accepted, joined with ", ", for error texts.
std::string CipherSuiteNames();
std::string CurveNames();

}  // namespace webconfig
