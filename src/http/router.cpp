/*
 * Keeps handlers by pattern and resolves each request to a Route. Resolve first settles bad
 * targets and redirects, then asks Match for a handler. Whatever no pattern answers goes to
 * own_answer_, a handler like the others, so that Decorate can wrap it and CountLabels can count
 * it. Patterns are registered first, then decorated at most as a last step, since label indexes
 * depend on the number of patterns.
 */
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
  // The path arrives decoded and is escaped anew, while the query was never decoded and only needs
  // its bytes from 0x80 up encoded.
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

bool IsBadTarget(const Request& request) { return request.target == "*" || !request.path.starts_with('/'); }

}  // namespace

Router::Router()
    : own_answer_([this](ResponseWriter& writer, const Request& request) {
        if (IsBadTarget(request)) {
          writer.Header().Set("Connection", "close");
          writer.WriteHeader(400);
          return;
        }
        // A Handler receives only the writer and the request, so the redirect is worked out again
        // here; the same request gives the same Route as before.
        Route route = Resolve(request);
        if (route.redirect.empty()) {
          NotFound(writer, request);
        } else {
          Redirect(writer, request, route.redirect);
        }
      }) {}

void Router::Handle(std::string pattern, Handler handler, RouteTraits traits) {
  if (pattern.empty() || pattern.front() != '/') util::Panic("http: invalid pattern " + pattern);
  if (decorated_) util::Panic("http: pattern " + pattern + " registered after the handlers were decorated");
  // The index is the registration order, which the map, sorted by pattern, does not keep.
  size_t index = patterns_.size();
  auto [entry, inserted] = patterns_.emplace(std::move(pattern), Entry{std::move(handler), std::move(traits), index});
  if (!inserted) util::Panic("http: multiple registrations for " + entry->first);
  if (entry->first.back() != '/') return;
  // Map nodes stay where they are when others are inserted, so the view of the key and the pointer
  // to the entry remain valid.
  subtrees_.emplace_back(entry->first, &entry->second);
  // With the longest prefix first, Match can stop at its first hit: "/a/b/c" finds "/a/b/" before
  // "/a/" and "/".
  std::stable_sort(subtrees_.begin(), subtrees_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Router::Decorate(const std::function<Handler(Handler, size_t counted_as)>& decorate) {
  decorated_ = true;
  for (auto& [pattern, entry] : patterns_) entry.handler = decorate(std::move(entry.handler), entry.index);
  // The router's own answer takes the index after the last pattern. A pattern added later would
  // get that same index, which is why Handle refuses it once decorated_ is set.
  own_answer_ = decorate(std::move(own_answer_), patterns_.size());
}

const Router::Entry* Router::Match(std::string_view path) const {
  if (auto exact = patterns_.find(path); exact != patterns_.end()) return &exact->second;
  for (const auto& [prefix, entry] : subtrees_) {
    if (path.starts_with(prefix)) return entry;
  }
  return nullptr;
}

Route Router::OwnAnswer(std::string redirect) const {
  Route route;
  route.handler = &own_answer_;
  route.counted_as = patterns_.size();
  route.redirect = std::move(redirect);
  return route;
}

Route Router::Resolve(const Request& request) const {
  if (IsBadTarget(request)) return OwnAnswer({});
  std::string clean = CleanPath(request.path);
  // This comes before Match, as a "/" pattern would otherwise take "/metrics" when only
  // "/metrics/" is registered. It also comes before the clean-path test, so "//metrics" reaches
  // "/metrics/" in one redirect.
  if (!clean.ends_with('/') && !patterns_.contains(clean) && patterns_.contains(clean + "/")) {
    return OwnAnswer(clean + "/");
  }
  if (clean != request.path) return OwnAnswer(std::move(clean));
  const Entry* entry = Match(clean);
  if (entry == nullptr) return OwnAnswer({});
  const RouteTraits& traits = entry->traits;
  // The handler pointer leads into patterns_, so a Route must not outlive the router. An empty
  // body_method means that no body is kept, whatever the method.
  return Route{
      .handler = &entry->handler,
      .cost = traits.cost,
      .keeps_body = !traits.body_method.empty() && request.method == traits.body_method,
      .is_public = traits.is_public,
      .counted_as = entry->index,
      .redirect = {},
  };
}

std::vector<std::string> Router::CountLabels() const {
  // One extra place holds "none". With "/metrics/" registered before "/", the map yields "/"
  // first, but the indexes still put "/metrics/" at 0 and "/" at 1.
  std::vector<std::string> labels(patterns_.size() + 1);
  for (const auto& [pattern, entry] : patterns_) labels[entry.index] = pattern;
  labels.back() = "none";
  return labels;
}

}  // namespace http
