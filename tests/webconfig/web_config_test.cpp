/*
 * Writes small YAML files into a scratch folder, reads them through ReadWebConfig and checks the
 * settings or the error text that comes out. A successful read goes through Show, which flattens
 * the WebConfig into one line, so that a table row can state its whole outcome as one string; a
 * failed read is judged by its message. The opening words of the expected string decide which of
 * the two a row means. Separate tests cover a file that does not exist and relative paths, the
 * latter by changing the process's working folder during one read.
 */
#include "webconfig/web_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/service.h"

namespace webconfig {
namespace {

using testing_support::TempDir;

// A hash of the right form; the reader does not check passwords.
const std::string kHash = "$2b$04$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

// The settings in one line, with the scratch folder shown as DIR.
std::string Show(const WebConfig& web, const std::string& dir) {
  // The scratch folder differs between runs, so its name is replaced to keep the expected strings
  // fixed. Paths outside it, and the empty path of an unset CA file, pass through unchanged.
  auto path = [&dir](std::string text) {
    if (text.starts_with(dir)) text.replace(0, dir.size(), "DIR");
    return text;
  };
  std::string text;
  // No TLS settings means plain HTTP, which is also the result when the section is present but
  // null. The first word written here, "tls" or "plain;", is what the table test looks for to tell
  // settings from an error.
  if (web.tls) {
    const TlsServerConfig& tls = *web.tls;
    // The client authentication mode is shown as the number of its enumerator: the rows expect 0
    // for the default, 1 for RequestClientCert and 4 for RequireAndVerifyClientCert. Reordering
    // that enumeration therefore changes the expected strings.
    text += "tls cert=" + path(tls.cert_file) + " key=" + path(tls.key_file) +
            " auth=" + std::to_string(static_cast<int>(tls.client_auth)) + " ca=" + path(tls.client_ca_file) +
            " versions=" + std::string(TlsVersionName(tls.min_version)) + "-" +
            std::string(TlsVersionName(tls.max_version)) + " suites=";
    // Shows the OpenSSL name, not the one in the YAML, so the rows also check the translation:
    // TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 comes out as ECDHE-RSA-AES256-GCM-SHA384. An empty
    // list, which stands for the defaults, leaves nothing after the equals sign.
    for (const CipherSuite* suite : tls.cipher_suites) text += std::string(suite->openssl) + ",";
    text += " curves=";
    // Curves are translated as well: CurveP384 in the file is held as P-384.
    for (const std::string& curve : tls.curve_preferences) text += curve + ",";
    text += tls.prefer_server_cipher_suites ? " server-order;" : " client-order;";
  } else {
    text += "plain;";
  }
  text += " users=";
  // The hash is compared rather than printed. The marker for another hash lets the duplicate-key
  // row prove that the later entry won: the earlier one has cost 05 and would show up as
  // "alice(other hash),".
  for (const auto& [user, hash] : web.basic_auth_users) text += user + (hash == kHash ? "," : "(other hash),");
  text += " headers=";
  // The rows expect the headers sorted by name, not in file order: Content-Security-Policy comes
  // last in the YAML and first here. A header with an empty value is not in the list at all.
  for (const auto& [name, value] : web.headers) text += name + ":" + value + ",";
  return text;
}

// One file and its outcome. The name is used only to label a failure.
struct Case {
  std::string name;
  std::string yaml;
  std::string expected;  // what Show gives, or the error after "web config file PATH: "
};

TEST(ReadWebConfigTest, KeysValuesAndErrors) {
  TempDir dir;
  // The reader opens the files that the settings name, so they must exist before any row runs.
  // Their contents are plain words, which shows that reading the settings does not parse
  // certificates or keys.
  dir.Write("cert.pem", "certificate");
  dir.Write("key.pem", "key");
  dir.Write("ca.pem", "ca");
  const std::string tls = "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";
  const std::string plain_with_user = "plain; users=alice, headers=";
  // Stops just before the cipher order so that rows can add their own ending. It also fixes the
  // defaults: no client certificates, TLS 1.2 to 1.3, and empty lists for suites and curves.
  const std::string defaults = "tls cert=DIR/cert.pem key=DIR/key.pem auth=0 ca= versions=TLS12-TLS13 suites= curves= ";
  // The rows run from settings that read, through syntax, unknown keys and wrong types, to values
  // that have the right type but cannot work. kHash.substr(7) drops the seven characters "$2b$04$"
  // so that a row can put another variant or cost in front; cost 03 is refused because bcrypt
  // starts at 4. In type errors a long value is shortened to its first seven characters and dots,
  // as in `TLS_AES...`, while `false` is shown whole.
  const std::vector<Case> cases = {
      // Settings that read.
      {"users only", "basic_auth_users:\n  alice: " + kHash + "\n", plain_with_user},
      {"certificate and key with the defaults", tls, defaults + "server-order; users= headers="},
      {"every TLS key",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + dir.path().string() +
           "/ca.pem\n  min_version: TLS13\n  max_version: TLS13\n"
           "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256]\n"
           "  curve_preferences: [X25519, CurveP384]\n  prefer_server_cipher_suites: false\n",
       "tls cert=DIR/cert.pem key=DIR/key.pem auth=4 ca=DIR/ca.pem versions=TLS13-TLS13 "
       "suites=ECDHE-RSA-AES256-GCM-SHA384,TLS_AES_128_GCM_SHA256, curves=X25519,P-384, client-order; users= headers="},
      {"client certificate asked for without a CA", tls + "  client_auth_type: RequestClientCert\n",
       "tls cert=DIR/cert.pem key=DIR/key.pem auth=1 ca= versions=TLS12-TLS13 suites= curves= server-order; users= "
       "headers="},
      {"null TLS section is plain HTTP", "tls_server_config:\nbasic_auth_users: {alice: '" + kHash + "'}\n",
       plain_with_user},
      {"null lists keep the defaults", tls + "  cipher_suites:\n  curve_preferences: ~\n",
       defaults + "server-order; users= headers="},
      {"headers, blank ones left out",
       "http_server_config:\n  http2: true\n  headers:\n    Strict-Transport-Security: max-age=31536000\n"
       "    X-Frame-Options: DENY\n    X-Content-Type-Options: nosniff\n    X-XSS-Protection: ''\n"
       "    Content-Security-Policy: default-src 'self'\n",
       "plain; users= headers=Content-Security-Policy:default-src 'self',Strict-Transport-Security:max-age=31536000,"
       "X-Content-Type-Options:nosniff,X-Frame-Options:DENY,"},
      {"an anchor under an unknown key is still an unknown key",
       "common: &c {alice: '" + kHash + "'}\nbasic_auth_users: *c\n", "line 1: unknown key \"common\""},
      {"later duplicate wins", "basic_auth_users: {alice: '$2a$05$" + kHash.substr(7) + "', alice: '" + kHash + "'}\n",
       plain_with_user},
      {"merge inside a section", "basic_auth_users:\n  <<: {alice: '" + kHash + "'}\n", plain_with_user},

      // Files that do not read.
      {"empty file", "", "the file holds no settings"},
      {"null document", "---\n", "the file holds no settings"},
      {"syntax error", "basic_auth_users:\n  a: b: c\n",
       "yaml: line 2: mapping values are not allowed in this context"},
      {"document is a list", "- a\n", "line 1: file: cannot unmarshal !!seq into mapping"},

      // Unknown and unsupported keys.
      {"unknown top-level key", "basic_auth_user:\n  alice: x\n", "line 1: unknown key \"basic_auth_user\""},
      {"typo in a TLS key", tls + "  client_auth: RequireAndVerifyClientCert\n",
       "line 4: unknown key \"client_auth\" in tls_server_config"},
      {"keys match case exactly", "TLS_server_config: {}\n", "line 1: unknown key \"TLS_server_config\""},
      {"unknown key in http_server_config", "http_server_config:\n  header: {}\n",
       "line 2: unknown key \"header\" in http_server_config"},
      {"inline certificate", tls + "  cert: PEM\n", "line 4: tls_server_config.cert is not supported by this service"},
      {"allowed names", tls + "  client_allowed_sans: [a]\n",
       "line 4: tls_server_config.client_allowed_sans is not supported by this service"},
      {"rate limit", "rate_limit: {interval: 1s}\n", "line 1: rate_limit is not supported by this service"},
      {"key that is not a text", "basic_auth_users:\n  ? [a]\n  : b\n",
       "line 2: basic_auth_users: a key must be a text"},

      // Wrong types.
      {"section as a text", "tls_server_config: on\n",
       "line 1: tls_server_config: cannot unmarshal !!bool `on` into mapping"},
      {"path as a list", "tls_server_config:\n  cert_file: [cert.pem]\n",
       "line 2: tls_server_config.cert_file: cannot unmarshal !!seq into string"},
      {"boolean as a quoted text", tls + "  prefer_server_cipher_suites: 'false'\n",
       "line 4: tls_server_config.prefer_server_cipher_suites: cannot unmarshal !!str `false` into bool"},
      {"boolean as a number", "http_server_config: {http2: 1}\n",
       "line 1: http_server_config.http2: cannot unmarshal !!int `1` into bool"},
      {"list as a text", tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
       "line 4: tls_server_config.cipher_suites: cannot unmarshal !!str `TLS_AES...` into []string"},
      {"list item as a mapping", tls + "  curve_preferences:\n    - {X25519: 1}\n",
       "line 5: tls_server_config.curve_preferences: cannot unmarshal !!map into string"},
      {"users as a list", "basic_auth_users: [alice]\n",
       "line 1: basic_auth_users: cannot unmarshal !!seq into mapping"},
      {"hash as a mapping", "basic_auth_users:\n  alice: {a: b}\n",
       "line 2: basic_auth_users.alice: cannot unmarshal !!map into string"},
      {"headers as a text", "http_server_config:\n  headers: HSTS\n",
       "line 2: http_server_config.headers: cannot unmarshal !!str `HSTS` into mapping"},

      // Values that cannot work.
      {"missing certificate file", "tls_server_config:\n  cert_file: nope.pem\n  key_file: key.pem\n",
       "line 2: tls_server_config.cert_file: open DIR/nope.pem: no such file or directory"},
      {"missing CA file", tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: /nonexistent/ca.pem\n",
       "line 5: tls_server_config.client_ca_file: open /nonexistent/ca.pem: no such file or directory"},
      {"no certificate", "tls_server_config:\n  key_file: key.pem\n",
       "line 2: tls_server_config: cert_file is missing"},
      {"no key", "tls_server_config:\n  cert_file: cert.pem\n", "line 2: tls_server_config: key_file is missing"},
      {"empty section", "tls_server_config: {}\n", "line 1: tls_server_config: cert_file is missing"},
      {"unknown client auth type", tls + "  client_auth_type: RequireClientCert\n",
       "line 4: tls_server_config.client_auth_type: unknown value \"RequireClientCert\"; one of NoClientCert, "
       "RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
      {"verification without a CA", tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "line 2: tls_server_config: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {"CA without client certificates", tls + "  client_ca_file: ca.pem\n",
       "line 2: tls_server_config: client_ca_file is set but client_auth_type is NoClientCert"},
      {"unknown TLS version", tls + "  min_version: TLS1.2\n",
       "line 4: tls_server_config.min_version: unknown TLS version \"TLS1.2\"; one of TLS10, TLS11, TLS12, TLS13"},
      {"minimum above maximum", tls + "  max_version: TLS12\n  min_version: TLS13\n",
       "line 2: tls_server_config: min_version TLS13 is above max_version TLS12"},
      {"insecure cipher suite",
       tls + "  cipher_suites:\n    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n"
             "    - TLS_RSA_WITH_AES_128_CBC_SHA\n",
       "line 6: tls_server_config.cipher_suites: unknown or insecure cipher suite \"TLS_RSA_WITH_AES_128_CBC_SHA\"; "
       "one of " +
           CipherSuiteNames()},
      {"curve in OpenSSL's spelling", tls + "  curve_preferences: [P-256]\n",
       "line 4: tls_server_config.curve_preferences: unknown curve \"P-256\"; one of CurveP256, CurveP384, "
       "CurveP521, X25519"},
      {"password in clear", "basic_auth_users:\n  alice: secret\n",
       "line 2: basic_auth_users: the password of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"other crypt scheme", "basic_auth_users:\n  alice: $6$salt$" + std::string(86, 'a') + "\n",
       "line 2: basic_auth_users: the password of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"bcrypt cost out of range", "basic_auth_users:\n  alice: $2b$03$" + kHash.substr(7) + "\n",
       "line 2: basic_auth_users: the password of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"user without a hash", "basic_auth_users:\n  alice:\n",
       "line 2: basic_auth_users: the password of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"header that cannot be set", "http_server_config:\n  headers:\n    Set-Cookie: a=b\n",
       "line 3: http_server_config.headers: header \"Set-Cookie\" cannot be set"},
      {"value a header does not accept", "http_server_config:\n  headers:\n    X-Frame-Options: allow-from x\n",
       "line 3: http_server_config.headers.X-Frame-Options: unsupported value \"allow-from x\""},
      {"line break in a header value",
       "http_server_config:\n  headers:\n    Strict-Transport-Security: \"max-age=1\\r\\nSet-Cookie: a=b\"\n",
       "line 3: http_server_config.headers.Strict-Transport-Security: control character in value"},
  };
  const std::string folder = dir.path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the same web.yml next to the certificate files, so relative names such as
    // cert.pem resolve alike in every row.
    std::string path = dir.Write("web.yml", c.yaml).string();
    util::Result<WebConfig> read = ReadWebConfig(path);
    // A row that should fail but reads shows its settings here, and one that should read but fails
    // shows its error, so a mismatch in either direction prints what really happened.
    std::string shown = read.ok() ? Show(read.value, folder) : read.error.Text();
    std::string expected = c.expected;
    // Show's output begins with one of these two words. An error row therefore must not begin with
    // either; the YAML errors start with "line", "yaml:" or "the file".
    bool is_error = !expected.starts_with("plain;") && !expected.starts_with("tls ");
    if (is_error) {
      // Error messages hold the real folder, which Show never touches, so here the replacement
      // goes the other way: DIR in the expected text becomes the scratch folder. For settings DIR
      // stays, as Show has already put it into the result.
      for (size_t at; (at = expected.find("DIR")) != std::string::npos;) expected.replace(at, 3, folder);
      // Every error from the reader starts with the path of the settings file, so the rows leave
      // that part out and it is added once here.
      expected = "web config file " + path + ": " + expected;
    }
    EXPECT_EQ(shown, expected);
  }
}

TEST(ReadWebConfigTest, MissingFile) {
  // The path appears twice in the message: first in the prefix common to all errors of the reader,
  // then in the text of the failed open.
  util::Result<WebConfig> read = ReadWebConfig("/nonexistent/web.yml");
  // Stops the test here, as a successful read has no error text to compare.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error.Text(),
            "web config file /nonexistent/web.yml: open /nonexistent/web.yml: no such file or directory");
}

TEST(ReadWebConfigTest, RelativePathsAreTakenFromTheFilesFolder) {
  TempDir dir;
  // Made before the files, which are written into it.
  std::filesystem::create_directory(dir.path() / "tls");
  dir.Write("tls/cert.pem", "certificate");
  dir.Write("tls/key.pem", "key");
  std::string path =
      dir.Write("web.yml", "tls_server_config:\n  cert_file: tls/cert.pem\n  key_file: tls/key.pem\n").string();
  // From elsewhere: the working folder plays no part.
  std::filesystem::path before = std::filesystem::current_path();
  // If the reader resolved tls/cert.pem against the working folder, it would now look for
  // /tls/cert.pem instead of the file in the scratch folder.
  std::filesystem::current_path("/");
  util::Result<WebConfig> read = ReadWebConfig(path);
  // The working folder belongs to the whole process, so it is put back before the assertion below:
  // a failing ASSERT_TRUE returns at once and would leave later tests running in the root folder.
  std::filesystem::current_path(before);
  // Must hold before the next lines, which reach into the optional TLS settings.
  ASSERT_TRUE(read.ok()) << read.error.Text();
  // The stored path is already joined with the folder of web.yml, so later users of the settings
  // can open it whatever the working folder is.
  EXPECT_EQ(read.value.tls->cert_file, (dir.path() / "tls/cert.pem").string());
  EXPECT_EQ(read.value.tls->key_file, (dir.path() / "tls/key.pem").string());
}

}  // namespace
}  // namespace webconfig
