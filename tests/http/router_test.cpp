#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

#include "http/buffered_response.h"
#include "http/path.h"

namespace {

http::Handler Named(std::string name) {
  return [name](http::ResponseWriter& writer, const http::Request&) { writer.Write(name); };
}

http::Request MakeRequest(const std::string& method, const std::string& target) {
  http::Request request;
  request.method = method;
  request.target = target;
  EXPECT_FALSE(http::ParseTarget(target, request.path, request.raw_query)) << target;
  request.header.Add("Host", "elsewhere.example:1234");
  return request;
}

class ServeMuxTest : public ::testing::Test {
 protected:
  ServeMuxTest() {
    mux_.Handle("/healthz", Named("health"));
    mux_.Handle("/api/", Named("api"));
    mux_.Handle("/api/v1/", Named("v1"));
    mux_.Handle("/", Named("root"));
  }

  http::BufferedResponse Serve(const std::string& method, const std::string& target) const {
    http::BufferedResponse response;
    mux_.Serve(response, MakeRequest(method, target));
    return response;
  }

  http::ServeMux mux_;
};

TEST_F(ServeMuxTest, RoutesToTheLongestMatchingPattern) {
  struct Case {
    std::string target, handler;
  };
  const std::vector<Case> cases = {
      {"/healthz", "health"},
      {"/healthz?x=1", "health"},
      {"/healthz/", "root"},
      {"/healthz/x", "root"},
      {"/healthzx", "root"},
      {"/api/", "api"},
      {"/api/x/y", "api"},
      {"/api/v1/", "v1"},
      {"/api/v1/x", "v1"},
      {"/api/v2", "api"},
      {"/", "root"},
      {"/nothing/here", "root"},
      {"http://other.example/healthz", "health"},
  };
  for (const auto& c : cases) {
    http::BufferedResponse response = Serve("GET", c.target);
    EXPECT_EQ(response.status(), 200) << c.target;
    EXPECT_EQ(response.body(), c.handler) << c.target;
  }
}

TEST_F(ServeMuxTest, RedirectsToTheCleanPathKeepingTheQuery) {
  struct Case {
    std::string target, location;
  };
  const std::vector<Case> cases = {
      {"//healthz", "/healthz"},    {"/a/../healthz?q=1&r=%20", "/healthz?q=1&r=%20"},
      {"/./healthz/", "/healthz/"}, {"/api", "/api/"},
      {"/api?x=1", "/api/?x=1"},    {"//api", "/api/"},
      {"/api/v1", "/api/v1/"},      {"/x/%2e%2e/y", "/y"},
      {"/a%20b//c", "/a%20b/c"},    {"/p//?q=\xC3\xA4", "/p/?q=%c3%a4"},
  };
  for (const auto& c : cases) {
    http::BufferedResponse response = Serve("GET", c.target);
    EXPECT_EQ(response.status(), 301) << c.target;
    EXPECT_EQ(response.header().Get("Location"), c.location) << c.target;
  }
}

TEST_F(ServeMuxTest, RedirectBodyDependsOnTheMethod) {
  http::BufferedResponse get = Serve("GET", "//healthz?a=1&b=<2>");
  EXPECT_EQ(get.header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(), "<a href=\"/healthz?a=1&amp;b=&lt;2&gt;\">Moved Permanently</a>.\n\n");

  http::BufferedResponse head = Serve("HEAD", "//healthz");
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.header().Get("Content-Type"), "text/html; charset=utf-8");

  http::BufferedResponse post = Serve("POST", "//healthz");
  EXPECT_EQ(post.status(), 301);
  EXPECT_EQ(post.header().Get("Location"), "/healthz");
  EXPECT_FALSE(post.header().Has("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST_F(ServeMuxTest, AsteriskTargetIsABadRequest) {
  http::BufferedResponse response = Serve("OPTIONS", "*");
  EXPECT_EQ(response.status(), 400);
  EXPECT_EQ(response.header().Get("Connection"), "close");
}

TEST(ServeMuxWithoutRootTest, UnmatchedPathIsNotFound) {
  http::ServeMux mux;
  mux.Handle("/metrics", Named("metrics"));
  http::BufferedResponse response;
  mux.Serve(response, MakeRequest("GET", "/metrics/"));
  EXPECT_EQ(response.status(), 404);
  EXPECT_EQ(response.body(), "404 page not found\n");
}

TEST(ServeMuxDeathTest, BadRegistrationStopsTheProcess) {
  http::ServeMux mux;
  mux.Handle("/metrics", Named("metrics"));
  EXPECT_DEATH(mux.Handle("/metrics", Named("again")), "panic: http: multiple registrations for /metrics\n");
  EXPECT_DEATH(mux.Handle("", Named("empty")), "panic: http: invalid pattern \n");
  EXPECT_DEATH(mux.Handle("metrics", Named("relative")), "panic: http: invalid pattern metrics\n");
}

}  // namespace
