/*
 * Renders the landing page through its handler and checks the text, the built-in style sheet and
 * the paths it answers. Page builds a handler and returns the body for the root path, while Serve
 * keeps the whole answer for tests that look at status and headers. InOrder compares fragments in
 * sequence, so the white space between them is free to change.
 */
#include "server/landing_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/default_style.h"
#include "support/fake_http.h"

namespace server {
namespace {

using testing_support::RecordingWriter;
using testing_support::RequestFor;

const std::vector<LandingPageLinks> kLinks = {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}};

// Returns the writer by value, so each request is judged on an answer of its own.
RecordingWriter Serve(const LandingPageHandler& page, http::Request request) {
  RecordingWriter writer;
  page.ServeHTTP(writer, request);
  return writer;
}

// Doesn't check the status: if the page were refused, the caller would see the text of the refusal
// instead.
std::string Page(std::string_view css, std::string_view name, std::vector<LandingPageLinks> links,
                 std::string_view version) {
  return Serve(NewLandingPage(css, name, std::move(links), version), RequestFor("GET", "/")).body;
}

// Whether the fragments occur in the text in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& fragments) {
  // Where the next search starts.
  size_t at = 0;
  for (const std::string& fragment : fragments) {
    size_t found = text.find(fragment, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << fragment;
    // Moves past the match, so a repeated fragment needs a second occurrence: the name in the
    // title can't also count as the one in the heading.
    at = found + fragment.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(LandingPageTest, RendersTheDocumentInOrder) {
  // An empty style sheet selects the default one, which is looked for below as a single fragment
  // and so must appear unchanged.
  std::string page = Page("", "zelq_exporter", kLinks, "1.0.0");
  EXPECT_TRUE(InOrder(page, {
                                "\n<!DOCTYPE html>",
                                "<html>",
                                "<head>",
                                "<meta charset=\"UTF-8\">",
                                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                                "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
                                "<title>zelq_exporter</title>",
                                "<style>",
                                std::string(DefaultStyle()),
                                "</style>",
                                "</head>",
                                "<body>",
                                "<h1>zelq_exporter</h1>",
                                "<ul>",
                                "<li><a href=\"/metrics\">Metrics</a></li>",
                                "<li><a href=\"/healthz\">Health Check</a></li>",
                                "</ul>",
                                "<p class=\"version\">Version: 1.0.0</p>",
                                "</body>",
                                "</html>",
                            }));
  // Searching backwards from position 0 can only match at the very start. InOrder alone would
  // accept text in front of the document.
  EXPECT_EQ(page.rfind("\n<!DOCTYPE html>", 0), 0u);
}

TEST(LandingPageTest, InsertsValuesWithoutEscaping) {
  // Each of the values holds characters that HTML escaping would change, so an escape added in one
  // place makes a fragment go missing. Callers have to pass text that is already fit for the page.
  std::string page = Page("h1 > a { color: \"red\"; }", "a&b <i>", {{"/m?x=1&y=\"2\"", "<b>M</b>"}}, "1.0 & co");
  EXPECT_TRUE(InOrder(page, {"<title>a&b <i></title>", "<style>\nh1 > a { color: \"red\"; }\n", "<h1>a&b <i></h1>",
                             "<a href=\"/m?x=1&y=\"2\"\"><b>M</b></a>", "Version: 1.0 & co</p>"}));
  // The first 40 bytes are enough to recognise the default sheet.
  EXPECT_EQ(page.find(std::string(DefaultStyle().substr(0, 40))), std::string::npos)
      << "a given style sheet replaces the default one";
}

TEST(LandingPageTest, DefaultStyleHasItsSizeAndBothBlocks) {
  std::string_view css = DefaultStyle();
  // This is the first block; the search for the second one starts after it.
  EXPECT_EQ(css.size(), 6254u);
  // The second block restates the page rule and adds the looping animations.
  EXPECT_EQ(css.find("body {"), 0u);
  // The newline ties the match to the start of a line, so a selector that merely ends in "body" is
  // not taken for the page rule.
  size_t second_body = css.find("\nbody {", 1);
  // Stops here on failure, because the position is the yardstick for the animations below.
  ASSERT_NE(second_body, std::string_view::npos);
  for (const char* animation : {"gradient-swap 8s", "bounce 3s", "float 5s", "pulse 3s"}) {
    EXPECT_GT(css.find(animation), second_body) << animation;
  }
}

TEST(LandingPageTest, ServesThePageOnlyForTheRootPath) {
  LandingPageHandler page = NewLandingPage("", "zelq_exporter", kLinks, "1.0.0");
  const std::string expected = Page("", "zelq_exporter", kLinks, "1.0.0");
  // The handler writes the same status and body whatever the method, HEAD included.
  for (const char* method : {"GET", "POST", "HEAD"}) {
    RecordingWriter writer = Serve(page, RequestFor(method, "/", "a=b"));
    EXPECT_EQ(writer.status, 200) << method;
    EXPECT_EQ(writer.headers.Get("Content-Type"), "text/html; charset=UTF-8") << method;
    EXPECT_EQ(writer.body, expected) << method;
  }
  // The root must match exactly: an empty path is refused, and so are paths that extend a real
  // route or add a slash to it.
  for (const char* path : {"/index.html", "/foo", "/favicon.ico/", "/healthz/", "/metrics/x", ""}) {
    RecordingWriter writer = Serve(page, RequestFor("GET", path));
    EXPECT_EQ(writer.status, 404) << path;
    EXPECT_EQ(writer.headers.Get("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(writer.headers.Get("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(writer.body, "404 page not found\n") << path;
  }
}

}  // namespace
}  // namespace server
