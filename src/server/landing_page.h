#pragma once

// The landing page on "/": the service's name, links to its endpoints and its version, rendered
// once at set-up.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace server {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

// What the page is filled from.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string landing_page) : landingPage(std::move(landing_page)) {}

  // The page for the path "/", whatever the method; 404 for every other path.
  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request) const;

 private:
  std::string landingPage;  // NOLINT(readability-identifier-naming): the field's own name
};

// Renders the page; values are inserted as they are, without HTML escaping. An empty `css`
// selects the built-in style sheet.
LandingPageHandler NewLandingPage(std::string_view css, std::string_view name, std::vector<LandingPageLinks> links,
                                  std::string_view version);

}  // namespace server
