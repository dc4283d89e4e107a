/*
 * Turns a YAML file into a WebConfig, or into one error that names the file. ReadWebConfig wraps
 * Read, which parses the text and hands the root node to Reader. Reader walks the sections and
 * passes each node through Entries, Text, Bool or TextItems, which check it for recursive aliases
 * and for its kind before its content is interpreted. The first error ends the reading, so a
 * caller gets a whole configuration or none.
 */
#include "webconfig/web_config.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "config/input_file.h"
#include "config/yaml_decoding.h"
#include "config/yaml_scalar.h"
#include "util/ascii.h"
#include "util/gotext.h"
#include "webconfig/bcrypt.h"

namespace webconfig {
namespace {

using config::YamlEntry;
using config::YamlNode;

constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kClientAuthTypes = {{
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
}};

// Headers that may be set, and the values they accept (compared without regard to case); no list: any value.
struct AllowedHeader {
  std::string_view name;
  std::vector<std::string_view> values;
};
const std::array<AllowedHeader, 5> kAllowedHeaders = {{
    {"Content-Security-Policy", {}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-XSS-Protection", {}},
    {"Strict-Transport-Security", {}},
}};

// Such a value would end the header line early, or break it.
bool HasControlCharacter(const std::string& value) {
  // The lambda takes an unsigned char, so that bytes from 0x80 up, as in UTF-8 text, are not seen
  // as negative numbers below 0x20. A tab counts as a control character too.
  return std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool Accepts(const AllowedHeader& header, const std::string& value) {
  if (header.values.empty()) return true;
  for (std::string_view candidate : header.values) {
    if (util::EqualFold(candidate, value)) return true;
  }
  return false;
}

util::Error At(const YamlNode& node, const std::string& text) {
  return util::Error("line " + std::to_string(node.line) + ": " + text);
}

util::Error Mismatch(const YamlNode& node, const std::string& name, std::string_view type_name) {
  return At(node, name + ": " + config::MismatchText(node, type_name));
}

bool IsScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::kScalar; }

std::string Join(const std::string& section, std::string_view key) {
  return section.empty() ? std::string(key) : section + "." + std::string(key);
}

// The entries of a mapping with its merge keys resolved; null reads as an empty mapping.
util::Result<std::vector<YamlEntry>> Entries(const YamlNode& node, const std::string& name) {
  std::vector<YamlEntry> entries;
  // The alias check comes before any look at the node's kind or entries. The keys get their own
  // check below; the values are checked by whichever method reads them.
  if (util::Error error = config::RecursiveAliasError(node)) return error;
  if (config::IsNullNode(node)) return entries;
  if (node.kind != YamlNode::Kind::kMapping) return Mismatch(node, name.empty() ? "file" : name, "mapping");
  if (util::Error error = config::AppendMergedEntries(node, entries)) return error;
  for (const YamlEntry& entry : entries) {
    if (util::Error error = config::RecursiveAliasError(*entry.first)) return error;
    // Callers compare key->value as text, so a key that is itself a mapping or a sequence is
    // refused here for all of them.
    if (!IsScalar(*entry.first)) return At(*entry.first, (name.empty() ? "" : name + ": ") + "a key must be a text");
  }
  return entries;
}

util::Error UnknownKey(const YamlNode& key, const std::string& section) {
  return At(key, "unknown key " + util::Quote(key.value) + (section.empty() ? "" : " in " + section));
}

// Keys that get this error are refused, not ignored, so that a file relying on them does not load
// with the setting silently missing.
util::Error Unsupported(const YamlNode& key, const std::string& section) {
  return At(key, Join(section, key.value) + " is not supported by this service");
}

util::Result<std::string> Text(const YamlNode& node, const std::string& name) {
  if (util::Error error = config::RecursiveAliasError(node)) return error;
  if (!IsScalar(node)) return Mismatch(node, name, "string");
  // A null, written "~" or "null" for example, reads as empty text and not as those characters.
  return config::IsNullNode(node) ? std::string() : node.value;
}

util::Result<bool> Bool(const YamlNode& node, const std::string& name) {
  using Kind = config::ScalarValue::Kind;
  if (util::Error error = config::RecursiveAliasError(node)) return error;
  if (!IsScalar(node)) return Mismatch(node, name, "bool");
  config::ScalarValue value = config::ResolveScalar(node);
  // A scalar of any kind but boolean or null is a mismatch. A null passes and gives the boolean
  // field of the resolved value as it stands.
  if (value.kind != Kind::kBool && value.kind != Kind::kNull) return Mismatch(node, name, "bool");
  return value.boolean;
}

// A sequence of texts; null reads as an empty one.
util::Result<std::vector<config::YamlNodePtr>> TextItems(const YamlNode& node, const std::string& name) {
  if (util::Error error = config::RecursiveAliasError(node)) return error;
  if (config::IsNullNode(node)) return std::vector<config::YamlNodePtr>{};
  if (node.kind != YamlNode::Kind::kSequence) return Mismatch(node, name, "[]string");
  for (const config::YamlNodePtr& item : node.items) {
    if (util::Error error = config::RecursiveAliasError(*item)) return error;
    if (!IsScalar(*item)) return Mismatch(*item, name, "string");
  }
  // Returned as nodes and not as texts, so that callers can name the line of an item they refuse.
  return node.items;
}

std::string ClientAuthName(ClientAuth mode) {
  for (const auto& [name, known] : kClientAuthTypes) {
    if (known == mode) return std::string(name);
  }
  return "";
}

std::string ClientAuthNames() {
  std::string names;
  for (const auto& [name, mode] : kClientAuthTypes) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

// The methods write into objects passed by reference and return an empty Error on success. After
// an error those objects may be partly filled; Read drops its WebConfig then. The only state is
// the folder that relative paths start from.
class Reader {
 public:
  explicit Reader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  util::Error File(const YamlNode& root, WebConfig& out) {
    util::Result<std::vector<YamlEntry>> entries = Entries(root, "");
    if (!entries.ok()) return entries.error;
    for (const auto& [key, value] : entries.value) {
      util::Error error;
      if (key->value == "tls_server_config") error = Tls(*value, out.tls);
      else if (key->value == "http_server_config") error = HttpServer(*value, out);
      else if (key->value == "basic_auth_users") error = Users(*value, out.basic_auth_users);
      else if (key->value == "rate_limit") error = Unsupported(*key, "");
      else error = UnknownKey(*key, "");
      if (error) return error;
    }
    return {};
  }

 private:
  util::Error Tls(const YamlNode& node, std::optional<TlsServerConfig>& out) {
    const std::string section = "tls_server_config";
    util::Result<std::vector<YamlEntry>> entries = Entries(node, section);
    if (!entries.ok()) return entries.error;
    // Entries reads null as an empty mapping, so without this step an empty section would go on to
    // fail for its missing cert_file instead of leaving TLS unset.
    if (config::IsNullNode(node)) {
      out.reset();
      return {};
    }
    // Filled apart and moved to out at the end, so that out never holds settings that fail the
    // checks below.
    TlsServerConfig tls;
    for (const auto& [key, value] : entries.value) {
      if (util::Error error = TlsField(*key, *value, tls)) return error;
    }
    // An empty path counts as missing too, since FilePath clears the field for a blank value.
    // Checks that compare fields wait until the loop is over, because the keys may come in any
    // order.
    if (tls.cert_file.empty()) return At(node, section + ": cert_file is missing");
    if (tls.key_file.empty()) return At(node, section + ": key_file is missing");
    bool verifies = tls.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                    tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
    if (verifies && tls.client_ca_file.empty()) {
      return At(node, section + ": client_auth_type " + ClientAuthName(tls.client_auth) + " needs client_ca_file");
    }
    // The reverse case: a CA file would have no effect when no certificate is asked for. The two
    // modes that ask for a certificate without verifying it pass with or without the file.
    if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNoClientCert) {
      return At(node, section + ": client_ca_file is set but client_auth_type is NoClientCert");
    }
    // Compares the enumerators, which TlsVersion declares from oldest to newest, so their order
    // matters. Equal bounds pass; a minimum of TLS13 with a maximum of TLS12 does not.
    if (tls.min_version > tls.max_version) {
      return At(node, section + ": min_version " + std::string(TlsVersionName(tls.min_version)) +
                          " is above max_version " + std::string(TlsVersionName(tls.max_version)));
    }
    out = std::move(tls);
    return {};
  }

  util::Error TlsField(const YamlNode& key, const YamlNode& value, TlsServerConfig& tls) {
    const std::string section = "tls_server_config";
    const std::string name = Join(section, key.value);
    if (key.value == "cert_file") return FilePath(value, name, tls.cert_file);
    if (key.value == "key_file") return FilePath(value, name, tls.key_file);
    if (key.value == "client_ca_file") return FilePath(value, name, tls.client_ca_file);
    if (key.value == "client_auth_type") return ClientAuthType(value, name, tls.client_auth);
    if (key.value == "min_version") return Version(value, name, tls.min_version);
    if (key.value == "max_version") return Version(value, name, tls.max_version);
    if (key.value == "cipher_suites") return Suites(value, name, tls.cipher_suites);
    if (key.value == "curve_preferences") return Curves(value, name, tls.curve_preferences);
    if (key.value == "prefer_server_cipher_suites") {
      util::Result<bool> prefer = Bool(value, name);
      if (!prefer.ok()) return prefer.error;
      tls.prefer_server_cipher_suites = prefer.value;
      return {};
    }
    if (key.value == "cert" || key.value == "key" || key.value == "client_ca" || key.value == "client_allowed_sans") {
      return Unsupported(key, section);
    }
    return UnknownKey(key, section);
  }

  // A path that must open; relative paths are taken from the configuration file's folder.
  util::Error FilePath(const YamlNode& value, const std::string& name, std::string& out) {
    util::Result<std::string> text = Text(value, name);
    if (!text.ok()) return text.error;
    // Blank unsets the path. Joined to the folder, it would name the folder itself.
    if (text.value.empty()) {
      out.clear();
      return {};
    }
    // An absolute path replaces the folder: with folder "/etc/web", "tls/a.pem" gives
    // "/etc/web/tls/a.pem", but "/srv/a.pem" stays "/srv/a.pem".
    std::string path = (folder_ / text.value).string();
    // Opened only to find out now whether it can be, while the line of the setting is known; the
    // content is not looked at here.
    util::Result<config::InputFile> file = config::InputFile::Open(path);
    if (!file.ok()) return At(value, name + ": " + file.error.Text());
    out = std::move(path);
    return {};
  }

  util::Error ClientAuthType(const YamlNode& value, const std::string& name, ClientAuth& out) {
    util::Result<std::string> text = Text(value, name);
    if (!text.ok()) return text.error;
    // Blank text matches no name in the table, so a null value is an error here and not a request
    // for the default.
    for (const auto& [type_name, mode] : kClientAuthTypes) {
      if (type_name == text.value) {
        out = mode;
        return {};
      }
    }
    return At(value, name + ": unknown value " + util::Quote(text.value) + "; one of " + ClientAuthNames());
  }

  util::Error Version(const YamlNode& value, const std::string& name, TlsVersion& out) {
    util::Result<std::string> text = Text(value, name);
    if (!text.ok()) return text.error;
    std::optional<TlsVersion> version = ParseTlsVersion(text.value);
    if (!version) {
      return At(value,
                name + ": unknown TLS version " + util::Quote(text.value) + "; one of TLS10, TLS11, TLS12, TLS13");
    }
    out = *version;
    return {};
  }

  util::Error Suites(const YamlNode& value, const std::string& name, std::vector<const CipherSuite*>& out) {
    util::Result<std::vector<config::YamlNodePtr>> items = TextItems(value, name);
    if (!items.ok()) return items.error;
    out.clear();
    for (const config::YamlNodePtr& item : items.value) {
      // The result points into a constant table, so the configuration can store it without owning
      // it. Order and duplicates are kept as written.
      const CipherSuite* suite = FindCipherSuite(item->value);
      if (suite == nullptr) {
        return At(*item, name + ": unknown or insecure cipher suite " + util::Quote(item->value) + "; one of " +
                             CipherSuiteNames());
      }
      out.push_back(suite);
    }
    return {};
  }

  util::Error Curves(const YamlNode& value, const std::string& name, std::vector<std::string>& out) {
    util::Result<std::vector<config::YamlNodePtr>> items = TextItems(value, name);
    if (!items.ok()) return items.error;
    out.clear();
    for (const config::YamlNodePtr& item : items.value) {
      std::optional<std::string_view> group = FindCurve(item->value);
      if (!group) return At(*item, name + ": unknown curve " + util::Quote(item->value) + "; one of " + CurveNames());
      // Stores OpenSSL's name and not the configured one: CurveP256 becomes P-256.
      out.emplace_back(*group);
    }
    return {};
  }

  util::Error HttpServer(const YamlNode& node, WebConfig& out) {
    const std::string section = "http_server_config";
    util::Result<std::vector<YamlEntry>> entries = Entries(node, section);
    if (!entries.ok()) return entries.error;
    for (const auto& [key, value] : entries.value) {
      util::Error error;
      if (key->value == "headers") {
        error = Headers(*value, out.headers);
      } else if (key->value == "http2") {
        // Only HTTP/1.1 is served, so the answer makes no difference; checked for its type all the same.
        error = Bool(*value, Join(section, key->value)).error;
      } else {
        error = UnknownKey(*key, section);
      }
      if (error) return error;
    }
    return {};
  }

  util::Error Headers(const YamlNode& node, std::map<std::string, std::string>& out) {
    const std::string section = "http_server_config.headers";
    util::Result<std::vector<YamlEntry>> entries = Entries(node, section);
    if (!entries.ok()) return entries.error;
    out.clear();
    for (const auto& [key, value] : entries.value) {
      const AllowedHeader* allowed = nullptr;
      for (const AllowedHeader& header : kAllowedHeaders) {
        // Header names must match in exact case, unlike their values: "x-frame-options" is
        // refused.
        if (header.name == key->value) allowed = &header;
      }
      if (allowed == nullptr) return At(*key, section + ": header " + util::Quote(key->value) + " cannot be set");
      const std::string name = Join(section, key->value);
      util::Result<std::string> text = Text(*value, name);
      if (!text.ok()) return text.error;
      // Erased before the test for blank, so that a blank value also drops an earlier entry for
      // the same header.
      out.erase(key->value);
      if (text.value.empty()) continue;  // blank: not sent
      if (HasControlCharacter(text.value)) return At(*value, name + ": control character in value");
      if (!Accepts(*allowed, text.value)) return At(*value, name + ": unsupported value " + util::Quote(text.value));
      out[key->value] = text.value;
    }
    return {};
  }

  util::Error Users(const YamlNode& node, std::map<std::string, std::string>& out) {
    const std::string section = "basic_auth_users";
    util::Result<std::vector<YamlEntry>> entries = Entries(node, section);
    if (!entries.ok()) return entries.error;
    out.clear();
    for (const auto& [key, value] : entries.value) {
      // A null hash becomes empty text here and then fails IsBcryptHash by its length.
      util::Result<std::string> hash = Text(*value, Join(section, key->value));
      if (!hash.ok()) return hash.error;
      // BasicAuth reads the cost at fixed positions without checks, so no other text may get into
      // the map. The message names the user but not the value, so that a password written in plain
      // does not show up in it.
      if (!IsBcryptHash(hash.value)) {
        return At(*value, section + ": the password of user " + util::Quote(key->value) +
                              " is not a bcrypt hash ($2a$, $2b$ or $2y$)");
      }
      out[key->value] = hash.value;
    }
    return {};
  }

  std::filesystem::path folder_;
};

util::Result<WebConfig> Read(const std::string& path) {
  util::Result<std::string> content = config::ReadWholeFile(path);
  if (!content.ok()) return content.error;
  util::Result<config::YamlDocument> document = config::ParseFirstYamlDocument(content.value);
  if (!document.ok()) return document.error;
  // An empty document and a lone null both end here with an error; Entries would read the null as
  // an empty mapping and accept it.
  if (document.value.root == nullptr || config::IsNullNode(*document.value.root)) {
    return util::Error("the file holds no settings");
  }
  WebConfig web_config;
  // For a bare name such as "web.yml" the parent path is empty, so relative paths in the file
  // start from the working directory.
  Reader reader(std::filesystem::path(path).parent_path());
  if (util::Error error = reader.File(*document.value.root, web_config)) return error;
  return web_config;
}

}  // namespace

util::Result<WebConfig> ReadWebConfig(const std::string& path) {
  util::Result<WebConfig> web_config = Read(path);
  if (!web_config.ok()) return util::Error("web config file " + path + ": " + web_config.error.Text());
  return web_config;
}

}  // namespace webconfig
