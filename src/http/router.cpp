#include "http/router.h"

#include <algorithm>

#include "http/path.h"
#include "http/status.h"
#include "util/panic.h"

namespace http {
namespace {

constexpr int kMovedPermanently = 301;

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&#34;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A raw query may carry bytes beyond ASCII, which a header value must not.
std::string EscapeNonAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      escaped += c;
      continue;
    }
    escaped += '%';
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xF];
  }
  return escaped;
}

void Redirect(ResponseWriter& writer, const Request& request, std::string_view path) {
  std::string location = EscapePath(path);
  if (!request.raw_query.empty()) {
    location += '?';
    location += EscapeNonAscii(request.raw_query);
  }
  writer.Header().Set("Location", location);
  // The link in the body is for browsers; HEAD gets the same headers, and the server drops the body.
  bool with_body = request.method == "GET" || request.method == "HEAD";
  if (with_body) writer.Header().Set("Content-Type", "text/html; charset=utf-8");
  writer.WriteHeader(kMovedPermanently);
  if (with_body) {
    writer.Write("<a href=\"" + EscapeHtml(location) + "\">" + std::string(StatusText(kMovedPermanently)) +
                 "</a>.\n\n");
  }
}

}  // namespace

void ServeMux::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') util::Panic("http: invalid pattern " + pattern);
  auto [entry, inserted] = patterns_.emplace(std::move(pattern), std::move(handler));
  if (!inserted) util::Panic("http: multiple registrations for " + entry->first);
  if (entry->first.back() != '/') return;
  subtrees_.emplace_back(entry->first, &entry->second);
  std::stable_sort(subtrees_.begin(), subtrees_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

const Handler* ServeMux::Match(std::string_view path) const {
  if (auto exact = patterns_.find(path); exact != patterns_.end()) return &exact->second;
  for (const auto& [prefix, handler] : subtrees_) {
    if (path.starts_with(prefix)) return handler;
  }
  return nullptr;
}

void ServeMux::Serve(ResponseWriter& writer, const Request& request) const {
  if (request.target == "*" || !request.path.starts_with('/')) {
    writer.Header().Set("Connection", "close");
    writer.WriteHeader(400);
    return;
  }
  std::string clean = CleanPath(request.path);
  if (!clean.ends_with('/') && !patterns_.contains(clean) && patterns_.contains(clean + "/")) {
    Redirect(writer, request, clean + "/");
    return;
  }
  if (clean != request.path) {
    Redirect(writer, request, clean);
    return;
  }
  if (const Handler* handler = Match(clean)) {
    (*handler)(writer, request);
  } else {
    NotFound(writer, request);
  }
}

bool ServeMux::Routes(const Request& request, std::string_view pattern) const {
  auto registered = patterns_.find(pattern);
  if (registered == patterns_.end() || !request.path.starts_with('/') || request.target == "*") return false;
  return CleanPath(request.path) == request.path && Match(request.path) == &registered->second;
}

}  // namespace http
