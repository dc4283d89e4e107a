/*
 * Turns a request-target into a decoded path and a raw query, and brings paths into clean and
 * escaped forms. ParseTarget cuts off scheme, authority and query before it decodes, so escaped
 * delimiters cannot change where the cuts fall. CleanPath and EscapePath both work on decoded
 * text.
 */
#include "http/path.h"

#include "util/ascii.h"

namespace http {
namespace {

// Characters that a path keeps unescaped: unreserved ones and the sub-delimiters that are legal in a segment.
bool PathKeeps(char c) {
  // A slash is kept, so a whole path can be escaped in one go, but '%' and '?' are not: a decoded
  // "100%" goes back out as "100%25".
  if (util::IsAlpha(c) || util::IsDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

util::Error Unescape(std::string_view escaped, std::string& out) {
  out.clear();
  for (size_t i = 0; i < escaped.size(); i++) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // Both digits must lie within the text, so "%4" at the end fails just as "%zz" does. The -1
    // carries a failed first digit over to the single check below.
    int high = i + 2 < escaped.size() ? util::HexValue(escaped[i + 1]) : -1;
    int low = high >= 0 ? util::HexValue(escaped[i + 2]) : -1;
    if (low < 0) return util::Error("invalid URL escape");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return {};
}

// The length of a leading "scheme://authority" of an absolute-form target, or 0 when there is none.
size_t AbsolutePrefixLength(std::string_view target) {
  if (target.empty() || !util::IsAlpha(target[0])) return 0;
  size_t colon = target.find("://");
  if (colon == std::string_view::npos) return 0;
  for (char c : target.substr(0, colon)) {
    if (!util::IsAlpha(c) && !util::IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  size_t path_start = target.find_first_of("/?", colon + 3);
  return path_start == std::string_view::npos ? target.size() : path_start;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  // `clean` always ends in '/' while segments are added; the final slash goes at the end unless
  // the input had one.
  std::string clean = "/";
  clean.reserve(path.size() + 1);
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // For "/a/b/" the search starts at index 3, before the final slash, finds the slash at 2 and
      // leaves "/a/". A lone "/" is left alone, which keeps ".." from climbing above the root.
      if (clean.size() > 1) clean.resize(clean.rfind('/', clean.size() - 2) + 1);
      continue;
    }
    clean += segment;
    clean += '/';
  }
  bool trailing_slash = !path.empty() && path.back() == '/';
  // Only a slash at the very end of the input counts, so "/a/b/.." gives "/a" and not "/a/".
  if (!trailing_slash && clean.size() > 1) clean.pop_back();
  return clean;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (PathKeeps(c)) {
      escaped += c;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    escaped += '%';
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xF];
  }
  return escaped;
}

util::Error ParseTarget(std::string_view target, std::string& path, std::string& raw_query) {
  raw_query.clear();
  if (target == "*") {
    path.assign(target);
    return {};
  }
  size_t prefix = target.starts_with('/') ? 0 : AbsolutePrefixLength(target);
  if (prefix == 0 && !target.starts_with('/')) return util::Error("invalid URI for request");
  std::string_view rest = target.substr(prefix);
  // The split comes before decoding, so "/a%3Fb" is the path "/a?b" with no query. The query
  // itself stays escaped.
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    raw_query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.empty()) rest = "/";
  return Unescape(rest, path);
}

}  // namespace http
