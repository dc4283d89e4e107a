/*
 * Checks how a request's method and target choose a handler, and what the router answers itself
 * when it has no handler to offer or the path is not clean. Small handlers that write their own
 * name make the chosen route visible in the response body. Requests pass through the real target
 * parser first, then through Resolve, whose route is called with a response held in memory. The
 * later tests look at the route itself: cost, body rule, public flag and the label it is counted
 * under.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

#include "http/buffered_response.h"
#include "http/path.h"

namespace {

// The closure keeps its own copy of the name, since the handler outlives this call.
http::Handler Named(std::string name) {
  return [name](http::ResponseWriter& writer, const http::Request&) { writer.Write(name); };
}

// The Host header differs from any host in the targets. The redirect tests expect plain paths, so
// a Location built from this header would fail them.
http::Request MakeRequest(const std::string& method, const std::string& target) {
  http::Request request;
  request.method = method;
  request.target = target;
  EXPECT_FALSE(http::ParseTarget(target, request.path, request.raw_query)) << target;
  request.header.Add("Host", "elsewhere.example:1234");
  return request;
}

// Serves the request as the server does: resolved once, then answered by the route's handler.
void Serve(const http::Router& router, http::ResponseWriter& writer, const http::Request& request) {
  http::Route route = router.Resolve(request);
  (*route.handler)(writer, request);
}

// The patterns overlap on purpose: "/api/v1/" lies within "/api/", and "/" matches whatever the
// others leave.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.Handle("/healthz", Named("health"));
    router_.Handle("/api/", Named("api"));
    router_.Handle("/api/v1/", Named("v1"));
    router_.Handle("/", Named("root"));
  }

  // This member hides the free function of the same name, so the call inside it needs the leading
  // "::".
  http::BufferedResponse Serve(const std::string& method, const std::string& target) const {
    http::BufferedResponse response;
    ::Serve(router_, response, MakeRequest(method, target));
    return response;
  }

  http::Router router_;
};

TEST_F(RouterTest, RoutesToTheLongestMatchingPattern) {
  struct Case {
    std::string target, handler;
  };
  // A pattern that ends in a slash covers everything beneath it, and one without matches only
  // itself. So "/healthz/x" falls through to the root, while "/api/v2" goes to "/api/", the
  // longest pattern that fits. A host in the target plays no part.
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

TEST_F(RouterTest, RedirectsToTheCleanPathKeepingTheQuery) {
  struct Case {
    std::string target, location;
  };
  // The path is decoded before it is cleaned, so "/x/%2e%2e/y" is read as "/x/../y" and leads to
  // "/y". It is escaped again for the Location, which keeps the space in "/a%20b/c" as "%20".
  // "//api" is cleaned and given its slash in a single redirect. Raw bytes in the query are
  // escaped with lowercase hex digits, whereas EscapePath writes uppercase ones.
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

TEST_F(RouterTest, RedirectBodyDependsOnTheMethod) {
  // The query ends up inside an HTML attribute, so its ampersand and angle brackets must be
  // written as entities in the body.
  http::BufferedResponse get = Serve("GET", "//healthz?a=1&b=<2>");
  EXPECT_EQ(get.header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(), "<a href=\"/healthz?a=1&amp;b=&lt;2&gt;\">Moved Permanently</a>.\n\n");

  http::BufferedResponse head = Serve("HEAD", "//healthz");
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.header().Get("Content-Type"), "text/html; charset=utf-8");

  // A method other than GET or HEAD, here POST, gets the Location alone, with neither a content
  // type nor a body.
  http::BufferedResponse post = Serve("POST", "//healthz");
  EXPECT_EQ(post.status(), 301);
  EXPECT_EQ(post.header().Get("Location"), "/healthz");
  EXPECT_FALSE(post.header().Has("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST_F(RouterTest, AsteriskTargetIsABadRequest) {
  // The target parser accepts "*" and hands it on as the path, so it is the router that has to
  // refuse it.
  http::BufferedResponse response = Serve("OPTIONS", "*");
  EXPECT_EQ(response.status(), 400);
  EXPECT_EQ(response.header().Get("Connection"), "close");
}

TEST(RouterWithoutRootTest, UnmatchedPathIsNotFound) {
  http::Router mux;
  mux.Handle("/metrics", Named("metrics"));
  http::BufferedResponse response;
  // The pattern has no trailing slash and there is no "/" to fall back on. A missing slash is
  // added by a redirect, but a surplus one is not taken away.
  Serve(mux, response, MakeRequest("GET", "/metrics/"));
  EXPECT_EQ(response.status(), 404);
  EXPECT_EQ(response.body(), "404 page not found\n");
}

TEST(RouterDeathTest, BadRegistrationStopsTheProcess) {
  http::Router mux;
  mux.Handle("/metrics", Named("metrics"));
  // The death check runs its statement in a child process, so the router here keeps its single
  // registration for the checks that follow. The expected text is matched against what the child
  // wrote to standard error.
  EXPECT_DEATH(mux.Handle("/metrics", Named("again")), "panic: http: multiple registrations for /metrics\n");
  EXPECT_DEATH(mux.Handle("", Named("empty")), "panic: http: invalid pattern \n");
  EXPECT_DEATH(mux.Handle("metrics", Named("relative")), "panic: http: invalid pattern metrics\n");
}

// What the server learns of each request before its handler runs, from one resolution.
TEST(RouteTableTest, ResolvesEachHeadOnce) {
  http::Router router;
  router.Handle("/healthz", Named("health"), {.cost = http::HandlerCost::kQuick, .body_method = "", .is_public = true});
  router.Handle("/metrics", Named("metrics"),
                {.cost = http::HandlerCost::kVaries, .body_method = "", .is_public = false});
  router.Handle("/events", Named("events"),
                {.cost = http::HandlerCost::kSlow, .body_method = "POST", .is_public = false});
  // Registered without options, this route shows the defaults: the cases below expect it to be
  // quick, not public, and without a kept body.
  router.Handle("/", Named("root"));
  // The labels follow the order of registration, with "none" at the end for requests that no
  // pattern answers. A route's counted_as is an index into this list.
  ASSERT_EQ(router.CountLabels(), (std::vector<std::string>{"/healthz", "/metrics", "/events", "/", "none"}));
  struct Case {
    std::string method, target;
    std::string answer;  // the body the route's handler writes, or "301 LOCATION", "400", "404"
    http::HandlerCost cost;
    bool keeps_body, is_public;
    std::string counted_as;
  };
  using enum http::HandlerCost;
  // A body is kept only when the method is the route's body_method: POST on "/events" keeps it,
  // PUT does not. A redirect does not inherit anything from its destination, so "//healthz" is
  // neither public nor counted under "/healthz".
  const std::vector<Case> cases = {
      {"GET", "/healthz", "health", kQuick, false, true, "/healthz"},
      {"POST", "/healthz?x=1", "health", kQuick, false, true, "/healthz"},
      {"GET", "http://other.example/healthz", "health", kQuick, false, true, "/healthz"},
      {"GET", "//healthz", "301 /healthz", kQuick, false, false, "none"},
      {"GET", "/healthz/", "root", kQuick, false, false, "/"},
      {"GET", "/metrics", "metrics", kVaries, false, false, "/metrics"},
      {"HEAD", "/metrics", "metrics", kVaries, false, false, "/metrics"},
      {"GET", "/metrics/", "root", kQuick, false, false, "/"},
      {"GET", "/x/../metrics", "301 /metrics", kQuick, false, false, "none"},
      {"POST", "/events", "events", kSlow, true, false, "/events"},
      {"PUT", "/events", "events", kSlow, false, false, "/events"},
      {"GET", "/events", "events", kSlow, false, false, "/events"},
      {"POST", "/", "root", kQuick, false, false, "/"},
      {"GET", "/nothing/here", "root", kQuick, false, false, "/"},
      {"OPTIONS", "*", "400", kQuick, false, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::Request request = MakeRequest(c.method, c.target);
    http::Route route = router.Resolve(request);
    EXPECT_EQ(route.cost, c.cost);
    EXPECT_EQ(route.keeps_body, c.keeps_body);
    EXPECT_EQ(route.is_public, c.is_public);
    EXPECT_EQ(router.CountLabels().at(route.counted_as), c.counted_as);
    // Redirects and errors need a handler too, because the caller calls it without asking what
    // kind of route it got.
    ASSERT_NE(route.handler, nullptr);
    http::BufferedResponse response;
    (*route.handler)(response, request);
    std::string answer = response.status() == 200   ? response.body()
                         : response.status() == 301 ? "301 " + std::string(response.header().Get("Location"))
                                                    : std::to_string(response.status());
    EXPECT_EQ(answer, c.answer);
    // The redirect text is filled exactly when the answer is a 301, so a caller can tell a
    // redirect before any handler has run.
    EXPECT_EQ(route.redirect.empty(), response.status() != 301);
  }
}

TEST(RouteTableTest, DecoratesEveryHandlerWithItsLabel) {
  http::Router router;
  router.Handle("/healthz", Named("health"));
  router.Handle("/", Named("root"));
  // The wrapper receives each handler together with the index of its label and returns the one to
  // use from then on. The router's own redirect and error answers are wrapped as well, as the
  // "none" cases show.
  router.Decorate([](http::Handler next, size_t counted_as) -> http::Handler {
    return [next = std::move(next), counted_as](http::ResponseWriter& writer, const http::Request& request) {
      // The header is set before the inner handler runs, while the response head can still be
      // changed.
      writer.Header().Set("X-Counted-As", std::to_string(counted_as));
      next(writer, request);
    };
  });
  for (const auto& [target, label] : std::vector<std::pair<std::string, std::string>>{
           {"/healthz", "/healthz"}, {"/x", "/"}, {"//healthz", "none"}, {"*", "none"}}) {
    http::Request request = MakeRequest("GET", target);
    http::Route route = router.Resolve(request);
    http::BufferedResponse response;
    (*route.handler)(response, request);
    EXPECT_EQ(router.CountLabels().at(std::stoul(std::string(response.header().Get("X-Counted-As")))), label) << target;
  }
}

}  // namespace
