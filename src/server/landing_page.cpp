/*
 * Builds the landing page's HTML once and then serves the stored string, so a request costs no
 * rendering. NewLandingPage gathers the values, Render joins them, and the handler keeps only the
 * result.
 */
#include "server/landing_page.h"

#include "server/default_style.h"

namespace server {
namespace {

std::string Render(const LandingPageConfig& page) {
  std::string html = "\n<!DOCTYPE html>\n<html>\n<head>\n";
  html += "\t<meta charset=\"UTF-8\">\n";
  html += "\t<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  html += "\t<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">\n";
  html += "\t<title>" + page.Name + "</title>\n";
  html += "\t<style>\n" + page.CSS + "\n\t</style>\n";
  html += "</head>\n<body>\n";
  html += "\t<h1>" + page.Name + "</h1>\n";
  html += "\t<ul>\n";
  // Links appear in the order given; with none, the list element is still written, but empty.
  for (const LandingPageLinks& link : page.Links) {
    html += "\t\t<li><a href=\"" + link.Address + "\">" + link.Text + "</a></li>\n";
  }
  html += "\t</ul>\n";
  html += "\t<p class=\"version\">Version: " + page.Version + "</p>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace

LandingPageHandler NewLandingPage(std::string_view css, std::string_view name, std::vector<LandingPageLinks> links,
                                  std::string_view version) {
  // Copies the viewed texts, so the caller's strings need not outlive this call.
  LandingPageConfig page{
      .CSS = std::string(css.empty() ? DefaultStyle() : css),
      .Name = std::string(name),
      .Links = std::move(links),
      .Version = std::string(version),
  };
  return LandingPageHandler(Render(page));
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& writer, const http::Request& request) const {
  // The path must match exactly: "/index.html" gets the 404 too.
  if (request.path != "/") {
    http::NotFound(writer, request);
    return;
  }
  writer.Header().Set("Content-Type", "text/html; charset=UTF-8");
  writer.Write(landingPage);
}

}  // namespace server
