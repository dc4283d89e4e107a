#pragma once

// The request router. A request reaches the handler of the longest pattern that matches its path:
//   "/healthz"   matches exactly "/healthz";
//   "/metrics/"  matches "/metrics/" and every path below it, and "/metrics" is redirected to it;
//   "/"          matches every path that no other pattern takes.
// Paths are cleaned first; an unclean path is redirected (301) to its clean form, query kept.
// Host and port of the request play no part.
//
// A request head is resolved once into a Route, which says everything the server needs to know
// before the handler runs (who may ask, whether the body is kept, where the handler runs) and
// which handler answers.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

// Where a request's handler runs. Handlers that may take long or wait on a lock run on worker
// threads, so that they never hold up the I/O threads and the quick handlers behind them.
enum class HandlerCost {
  kQuick,   // on the I/O thread
  kVaries,  // on the I/O thread while such handlers have lately been quick, else on a worker
  kSlow,    // on a worker
};

// What a route asks of the server, given when the route is registered.
struct RouteTraits {
  HandlerCost cost = HandlerCost::kQuick;
  // The method whose request body the handler takes ("POST"); every other body is dropped unread.
  std::string body_method;
  // Served to anyone: an access check lets it pass without credentials.
  bool is_public = false;
};

// One request head, resolved.
struct Route {
  // Never null: the router's own answer (a redirect, a bad request target) has a handler too.
  const Handler* handler = nullptr;
  HandlerCost cost = HandlerCost::kQuick;
  bool keeps_body = false;
  bool is_public = false;
  // The index of the route's label in Router::CountLabels().
  size_t counted_as = 0;
  // The clean path that a redirect sends the client to; empty when the route is not a redirect.
  std::string redirect;
};

class Router {
 public:
  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registering an empty pattern, one that does not start with '/', the same pattern twice or a
  // pattern after Decorate is a programming fault, which ends the process.
  void Handle(std::string pattern, Handler handler, RouteTraits traits = {});

  // Replaces every handler, the router's own answers included, by what `decorate` makes of it,
  // given the handler's label index (see CountLabels).
  void Decorate(const std::function<Handler(Handler, size_t counted_as)>& decorate);

  Route Resolve(const Request& request) const;

  // The routes' patterns in registration order, then "none" for the requests that the router
  // answers itself (redirects, bad request targets, paths that no pattern takes).
  std::vector<std::string> CountLabels() const;

 private:
  struct Entry {
    Handler handler;
    RouteTraits traits;
    size_t index = 0;
  };

  const Entry* Match(std::string_view path) const;
  Route OwnAnswer(std::string redirect) const;

  std::map<std::string, Entry, std::less<>> patterns_;
  // Patterns ending in '/', longest first; they point into patterns_.
  std::vector<std::pair<std::string_view, const Entry*>> subtrees_;
  // Redirects, bad request targets and, without a "/" pattern, not found.
  Handler own_answer_;
  bool decorated_ = false;
};

}  // namespace http
