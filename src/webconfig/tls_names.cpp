/*
 * Looks up TLS names in three constant tables, for suites, versions and curves. Searches are
 * linear, compare in exact case and report a miss by null, nullopt or an empty text. The suite and
 * curve lists for error texts are joined from the same tables that the lookups search, so a new
 * row is both accepted and listed.
 */
#include "webconfig/tls_names.h"

#include <array>
#include <utility>

namespace webconfig {
namespace {

// The TLS 1.3 suites bear the same name in both columns. The CBC suites can be named but are not
// modern, as they are not AEAD ciphers.
constexpr std::array<CipherSuite, 13> kCipherSuites = {{
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true, true},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true, true},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true, true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false, true},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false, true},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false, true},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false, true},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", false, true},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false, true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false, false},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false, false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false, false},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false, false},
}};

// The web configuration reader spells out these four names in its own error text, so a change here
// needs one there too.
constexpr std::array<std::pair<std::string_view, TlsVersion>, 4> kVersions = {{
    {"TLS10", TlsVersion::kTls10},
    {"TLS11", TlsVersion::kTls11},
    {"TLS12", TlsVersion::kTls12},
    {"TLS13", TlsVersion::kTls13},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves = {{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

template <class Table>
std::string JoinNames(const Table& table, auto name_of) {
  std::string names;
  for (const auto& entry : table) names += (names.empty() ? "" : ", ") + std::string(name_of(entry));
  return names;
}

}  // namespace

std::span<const CipherSuite> CipherSuites() { return kCipherSuites; }

const CipherSuite* FindCipherSuite(std::string_view name) {
  for (const CipherSuite& suite : kCipherSuites) {
    // Points into the constant table, so the pointer stays valid for the whole run and needs no
    // owner.
    if (suite.name == name) return &suite;
  }
  return nullptr;
}

std::optional<TlsVersion> ParseTlsVersion(std::string_view name) {
  for (const auto& [version_name, version] : kVersions) {
    if (version_name == name) return version;
  }
  return std::nullopt;
}

std::string_view TlsVersionName(TlsVersion version) {
  for (const auto& [version_name, known] : kVersions) {
    if (known == version) return version_name;
  }
  // Reached only by a value outside the four enumerators, since the table covers them all.
  return "";
}

std::optional<std::string_view> FindCurve(std::string_view name) {
  for (const auto& [curve_name, group] : kCurves) {
    if (curve_name == name) return group;
  }
  return std::nullopt;
}

std::string CipherSuiteNames() {
  return JoinNames(kCipherSuites, [](const CipherSuite& suite) { return suite.name; });
}

std::string CurveNames() {
  return JoinNames(kCurves, [](const auto& curve) { return curve.first; });
}

}  // namespace webconfig
