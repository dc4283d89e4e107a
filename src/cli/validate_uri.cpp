#include "cli/validate_uri.h"

#include <string>

#include "util/ascii.h"
#include "util/gotext.h"

namespace cli {
namespace {

// Where a %-escape or a character is checked: hosts (and the zone of an IPv6 host) allow fewer of
// both than the other parts.
enum class Part { kPath, kUserinfo, kHost, kZone };

bool AllowedInHost(char c) {
  return util::IsAlphaNumeric(c) || std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) != std::string_view::npos;
}

// Checks the %-escapes of `text`, and in a host also its characters; returns the reason of the
// first fault, or an empty text.
std::string CheckEscapes(std::string_view text, Part part) {
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || util::HexValue(text[i + 1]) < 0 || util::HexValue(text[i + 2]) < 0) {
        return "invalid URL escape " + util::Quote(text.substr(i, 3));
      }
      std::string_view escape = text.substr(i, 3);
      char value = static_cast<char>(util::HexValue(text[i + 1]) * 16 + util::HexValue(text[i + 2]));
      // In a host, escapes are only for non-ASCII bytes, and "%25" for the percent sign of a zone.
      bool host_fault = part == Part::kHost && util::HexValue(text[i + 1]) < 8 && escape != "%25";
      bool zone_fault = part == Part::kZone && escape != "%25" && value != ' ' && !AllowedInHost(value);
      if (host_fault || zone_fault) return "invalid URL escape " + util::Quote(escape);
      i += 2;
    } else if ((part == Part::kHost || part == Part::kZone) && static_cast<unsigned char>(c) < 0x80 &&
               !AllowedInHost(c)) {
      return "invalid character " + util::Quote(text.substr(i, 1)) + " in host name";
    }
  }
  return "";
}

// ":digits" or nothing.
bool IsOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string CheckHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view port = host.substr(close + 1);
    if (!IsOptionalPort(port)) return "invalid port " + util::Quote(port) + " after host";
    if (size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      for (std::string reason :
           {CheckEscapes(host.substr(0, zone), Part::kHost), CheckEscapes(host.substr(zone, close - zone), Part::kZone),
            CheckEscapes(host.substr(close), Part::kHost)}) {
        if (!reason.empty()) return reason;
      }
      return "";
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!IsOptionalPort(port)) return "invalid port " + util::Quote(port) + " after host";
  }
  return CheckEscapes(host, Part::kHost);
}

bool IsValidUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if (!util::IsAlphaNumeric(c) && std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

std::string CheckAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return CheckHost(authority);
  if (std::string reason = CheckHost(authority.substr(at + 1)); !reason.empty()) return reason;
  std::string_view userinfo = authority.substr(0, at);
  if (!IsValidUserinfo(userinfo)) return "net/url: invalid userinfo";
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return CheckEscapes(userinfo, Part::kUserinfo);
  if (std::string reason = CheckEscapes(userinfo.substr(0, colon), Part::kUserinfo); !reason.empty()) return reason;
  return CheckEscapes(userinfo.substr(colon + 1), Part::kUserinfo);
}

// The scheme before the first colon, when the text starts with one; `rest` is what follows it.
struct SchemeSplit {
  std::string scheme;
  std::string_view rest;
  std::string reason;
};

SchemeSplit SplitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {"", text, ""};
      continue;
    }
    if (c == ':') {
      if (i == 0) return {"", text, "missing protocol scheme"};
      std::string scheme(text.substr(0, i));
      for (char& s : scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      }
      return {scheme, text.substr(i + 1), ""};
    }
    return {"", text, ""};
  }
  return {"", text, ""};
}

// Parses `text` as the target of an HTTP request: an absolute URI or an absolute path. Returns the
// lower-case scheme, or the reason why the text is no request target.
SchemeSplit ParseRequestTarget(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {"", "", "net/url: invalid control character in URL"};
  }
  if (text.empty()) return {"", "", "empty url"};
  if (text == "*") return {"", text, ""};
  SchemeSplit split = SplitScheme(text);
  if (!split.reason.empty()) return split;
  std::string_view rest = split.rest.substr(0, split.rest.find('?'));
  if (!rest.starts_with('/')) {
    // "scheme:opaque" is a valid absolute URI; without a scheme it needs a path.
    if (split.scheme.empty()) split.reason = "invalid URI for request";
    return split;
  }
  if (!split.scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = "";
    }
    split.reason = CheckAuthority(authority);
    if (!split.reason.empty()) return split;
  }
  split.reason = CheckEscapes(rest, Part::kPath);
  return split;
}

}  // namespace

util::Error ValidateURI(std::string_view text) {
  SchemeSplit target = ParseRequestTarget(text);
  if (!target.reason.empty()) {
    util::Error cause("parse " + util::Quote(text) + ": " + target.reason);
    return util::Error("invalid URI format: " + cause.Text(), cause);
  }
  if (target.scheme == "http" || target.scheme == "https") return {};
  return util::Error("unsupported scheme: " + target.scheme);
}

}  // namespace cli
