#pragma once

// The request router. A request reaches the handler of the longest pattern that matches its path:
//   "/healthz"   matches exactly "/healthz";
//   "/metrics/"  matches "/metrics/" and every path below it, and "/metrics" is redirected to it;
//   "/"          matches every path that no other pattern takes.
// Paths are cleaned first; an unclean path is redirected (301) to its clean form, query kept.
// Host and port of the request play no part.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

class ServeMux {
 public:
  // Registering an empty pattern, one that does not start with '/', or the same pattern twice is a
  // programming fault, which ends the process.
  void Handle(std::string pattern, Handler handler);
  void Serve(ResponseWriter& writer, const Request& request) const;
  // True when Serve hands the request to the handler registered under `pattern`.
  bool Routes(const Request& request, std::string_view pattern) const;

 private:
  const Handler* Match(std::string_view path) const;

  std::map<std::string, Handler, std::less<>> patterns_;
  // Patterns ending in '/', longest first; they point into patterns_.
  std::vector<std::pair<std::string_view, const Handler*>> subtrees_;
};

}  // namespace http
