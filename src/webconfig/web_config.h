#pragma once

// The web configuration file: TLS, basic authentication and extra response headers, in the file
// format that Prometheus exporters share. Read strictly: an unknown key, a value of the wrong type
// or a setting that cannot work is an error, so that a typo never weakens the service silently.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "webconfig/tls_names.h"

namespace webconfig {

enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,           // asked for, neither required nor verified
  kRequireAnyClientCert,        // required, not verified
  kVerifyClientCertIfGiven,     // verified against the CA when sent
  kRequireAndVerifyClientCert,  // required and verified against the CA
};

struct TlsServerConfig {
  // Paths as given, or resolved against the web configuration file's folder when relative.
  std::string cert_file;
  std::string key_file;
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::string client_ca_file;
  TlsVersion min_version = TlsVersion::kTls12;
  TlsVersion max_version = TlsVersion::kTls13;
  std::vector<const CipherSuite*> cipher_suites;  // empty: the modern suites
  std::vector<std::string> curve_preferences;     // OpenSSL group names, preferred first; empty: OpenSSL's
  bool prefer_server_cipher_suites = true;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;                   // empty: plain HTTP
  std::map<std::string, std::string> basic_auth_users;  // user name to bcrypt hash; empty: no authentication
  std::map<std::string, std::string> headers;           // added to every response
};

// Reads and checks the file at `path`, including that the files it names can be opened. Errors
// read "web config file PATH: line N: ...".
util::Result<WebConfig> ReadWebConfig(const std::string& path);

}  // namespace webconfig
