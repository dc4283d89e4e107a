#pragma once

// The icon on "/favicon.ico": a 32 x 32 bar chart in the landing page's colours, drawn at start-up
// into a 4286-byte ICO file.

#include <string>

#include "http/message.h"

namespace server {

class Favicon {
 public:
  explicit Favicon(std::string body) : body(std::move(body)) {}

  // The icon, whatever the method and path.
  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request) const;

 private:
  std::string body;  // NOLINT(readability-identifier-naming): the field's own name
};

Favicon NewFavicon();

}  // namespace server
