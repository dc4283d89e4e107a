// The service's front end over HTTP: health endpoint, landing page, icon and the metrics path's rate
// limiter, on the real binary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using Clock = std::chrono::steady_clock;

// The whole body, final newline included, is 63 bytes long, and the Content-Length checks of the
// health test expect exactly that figure. A change to the wording has to change both.
const char kHealthBody[] = "{\"status\":\"ok\",\"message\":\"zelq_exporter is running normally.\"}\n";
// Compared as a whole, so a change to a single parameter, such as the escaping scheme, fails the
// rate limiter test that scrapes with it.
const char kTextContentType[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// True when the log holds an entry at `level` (upper case) whose message is exactly `message`.
bool HasEntry(const std::string& log, const std::string& level, const std::string& message) {
  // The text before the message and the newline after it anchor both ends, so "ratelimit
  // middleware init" does not match a longer entry that begins with the same words. A message
  // passed in with its own final newline matches only if the log has two newlines there.
  const std::string line_end = "]:  " + message + "\n";
  // The search goes on after a hit at the wrong level, since the same message may be logged again
  // at the right one.
  for (size_t at = log.find(line_end); at != std::string::npos; at = log.find(line_end, at + 1)) {
    // Searching backwards from the hit finds the start of its line. On the log's first line there
    // is no newline before it, so the line starts at 0.
    size_t newline = log.rfind('\n', at);
    size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    // The three extra characters are the two brackets and the space: for "ERROR" the first 8
    // characters of the line must be "[ERROR] ".
    if (log.compare(line_start, level.size() + 3, "[" + level + "] ") == 0) return true;
  }
  return false;
}

// Returns the target and the text of the page's links in page order, with white space around the
// text dropped. The target comes back exactly as it is written in the HTML, with no entity
// decoded, which the test of unescaped paths depends on.
std::vector<std::pair<std::string, std::string>> Links(const std::string& page) {
  // The custom raw string delimiter is needed because the pattern itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  static const std::regex link(R"re(<a\s+href="(.*?)">\s*(.*?)\s*</a>)re");
  std::vector<std::pair<std::string, std::string>> links;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    // Both parts are copied into strings of their own, so the result stays valid when the page was
    // a temporary, as in a call on the body of a fresh response.
    links.emplace_back((*it)[1], (*it)[2]);
  }
  return links;
}

// GET, POST, PUT and DELETE must all get the same answer, and a query must not change it. HEAD is
// checked apart from the loop because its body differs.
TEST(Health, EveryMethodAndQueryGetsTheSameJsonDocument) {
  Service service;
  struct Case {
    const char* method;
    const char* target;
  };
  for (const Case& c : std::vector<Case>{{"GET", "/healthz"},
                                         {"POST", "/healthz"},
                                         {"PUT", "/healthz"},
                                         {"DELETE", "/healthz"},
                                         {"GET", "/healthz?verbose=1&probe"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpResponse response = HttpRequest(service.port(), c.method, c.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "application/json");
    // Together with the missing Transfer-Encoding this pins the framing: the length is announced
    // up front and the body is not sent in chunks.
    EXPECT_EQ(response.Header("Content-Length"), "63");
    EXPECT_EQ(response.Header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(response.body, kHealthBody);
  }

  // HEAD has to announce the 63 bytes that a GET would carry while sending none of them.
  HttpResponse head = HttpRequest(service.port(), "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "application/json");
  EXPECT_EQ(head.Header("Content-Length"), "63");
  EXPECT_EQ(head.body, "");
}

// A path is cleaned before it is routed, and the client is sent to the clean form. In the second
// case "/x/.." cancels out and leaves "/healthz", and "?a=1" has to survive the redirect.
TEST(Routing, UncleanPathsAreRedirectedWithTheirQuery) {
  Service service;
  struct Case {
    const char* target;
    const char* location;
  };
  for (const Case& c : std::vector<Case>{
           {"//healthz", "/healthz"}, {"/x/../healthz?a=1", "/healthz?a=1"}, {"/./favicon.ico", "/favicon.ico"}}) {
    SCOPED_TRACE(c.target);
    HttpResponse response = HttpGet(service.port(), c.target);
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.Header("Location"), c.location);
  }
}

TEST(LandingPage, RootAnswersEveryMethodAndQueryWithThePage) {
  Service service;
  HttpResponse get = HttpGet(service.port(), "/");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.Header("Content-Type"), "text/html; charset=UTF-8");

  // The page is kept as the reference for the requests at the end, which must return the same
  // bytes.
  const std::string& page = get.body;
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(^\s*<!DOCTYPE html>)"))) << page.substr(0, 40);
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(<title>\s*zelq_exporter\s*</title>)")));
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(<h1>\s*zelq_exporter\s*</h1>)")));
  // The dots are escaped so that they match real dots and not just any character between the
  // digits.
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(<p class="version">\s*Version: 1\.0\.0\s*</p>)")));
  EXPECT_THAT(page, HasSubstr(R"(<link rel="icon" type="image/x-icon" href="/favicon.ico">)"));
  // The built-in style sheet, with its gradient colours.
  EXPECT_THAT(page, HasSubstr("#6e7dff"));
  EXPECT_THAT(page, HasSubstr("#00b5e2"));
  EXPECT_THAT(Links(page), ElementsAre(Pair("/metrics", "Metrics"), Pair("/healthz", "Health Check")));

  // A different method and an added query must leave the page unchanged byte for byte, so nothing
  // from the request may find its way into it.
  for (auto [method, target] : std::vector<std::pair<const char*, const char*>>{{"POST", "/"}, {"GET", "/?a=1&b"}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    HttpResponse response = HttpRequest(service.port(), method, target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(response.body, page);
  }
}

TEST(LandingPage, PathsThatNoRouteTakesAreNotFound) {
  Service service;
  // Routes match whole paths: a trailing slash or a further segment after a known path makes it
  // unknown, and the root page does not act as a catch-all. A query does not change that outcome.
  for (const char* target : {"/index.html", "/foo", "/favicon.ico/", "/healthz/", "/metrics/x", "/foo?a=1"}) {
    SCOPED_TRACE(target);
    HttpResponse response = HttpGet(service.port(), target);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.body, "404 page not found\n");
  }
}

TEST(LandingPage, FirstLinkIsTheConfiguredMetricsPathWrittenUnescaped) {
  // The ampersand and the quote would be the characters to change if the page escaped its links.
  // The link pattern copes with the quote because a target ends at a quote followed by ">", so the
  // one inside /say"hi does not cut it short.
  for (const char* path : {"/probe", "/a&b", "/say\"hi"}) {
    SCOPED_TRACE(path);
    // Single-quoted YAML keeps the double quote as it is.
    Service service(std::string("metricsPath: '") + path + "'\n");
    EXPECT_THAT(Links(HttpGet(service.port(), "/").body),
                ElementsAre(Pair(path, "Metrics"), Pair("/healthz", "Health Check")));
  }
}

TEST(Icon, IsA32By32IcoFileForEveryMethod) {
  Service service;
  for (auto [method, target] : std::vector<std::pair<const char*, const char*>>{
           {"GET", "/favicon.ico"}, {"POST", "/favicon.ico"}, {"GET", "/favicon.ico?v=2"}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    HttpResponse response = HttpRequest(service.port(), method, target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "image/x-icon");
    // The size follows from the format: 6 bytes of header, 16 of directory entry, 40 of bitmap
    // header, 32 x 32 x 4 = 4096 of pixels and 32 x 4 = 128 of mask make 4286. It is asserted, not
    // just expected, because the lines below index into the body.
    ASSERT_EQ(response.body.size(), 4286u);
    // Plain char may be signed, so a byte above 127 could turn negative in a comparison without
    // the cast.
    auto byte = [&](size_t at) { return static_cast<unsigned char>(response.body[at]); };
    // Icon header (type 1, one image), then the directory entry: 32 x 32, 32 bits, at offset 22.
    EXPECT_THAT(std::vector<int>({byte(0), byte(1), byte(2), byte(3), byte(4), byte(5)}),
                ElementsAre(0, 0, 1, 0, 1, 0));
    EXPECT_EQ(byte(6), 32);
    EXPECT_EQ(byte(7), 32);
    EXPECT_EQ(byte(12), 32);
    // The entry starts at 6 and keeps the image's offset 12 bytes in, hence index 18. The image
    // follows the header and the entry directly, at 6 + 16 = 22.
    EXPECT_EQ(byte(18), 22);
    // Bitmap header of 40 bytes whose height counts image and mask.
    EXPECT_EQ(byte(22), 40);
    // The height is 8 bytes into the bitmap header, at 22 + 8 = 30, and 32 rows of image plus 32
    // of mask give 64.
    EXPECT_EQ(byte(30), 64);
  }
}

// Scrapes the default metrics path once and returns the status.
int Scrape(const Service& service) { return HttpGet(service.port(), "/metrics").status; }

TEST(RateLimit, BucketOfThreeRefusesTheFourthScrapeAndLeavesOtherPathsAlone) {
  // An interval of a minute keeps a new token from arriving while the test runs; with a short one
  // the fourth scrape could pass.
  Service service("", {"--use_ratelimit", "--rate_limit_size=3", "--rate_limit_interval=1m"});
  for (int i = 0; i < 3; i++) {
    HttpResponse passed = HttpGet(service.port(), "/metrics");
    EXPECT_EQ(passed.status, 200);
    EXPECT_EQ(passed.Header("Content-Type"), kTextContentType);
  }
  HttpResponse refused = HttpGet(service.port(), "/metrics");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Content-Type"), "text/html");
  EXPECT_EQ(refused.body, "rate limited");

  // These run while the bucket is still empty, so their success shows that the limiter guards the
  // metrics path and not the whole server.
  EXPECT_EQ(HttpGet(service.port(), "/healthz").body, kHealthBody);
  EXPECT_EQ(HttpGet(service.port(), "/").status, 200);
  EXPECT_EQ(HttpGet(service.port(), "/favicon.ico").status, 200);
  // The refusal depends on the path and not on the method: a POST meets the same empty bucket.
  EXPECT_EQ(HttpRequest(service.port(), "POST", "/metrics").status, 429);
  // A refusal is not logged.
  EXPECT_THAT(service.Log(), Not(HasSubstr("rate limited")));
}

TEST(RateLimit, EachTickBringsBackOneTokenAndAnIdleBucketHoldsNoMoreThanItsSize) {
  // Must equal the interval given to the service as text in the next line, since the waits below
  // are computed from it.
  const auto interval = std::chrono::milliseconds(300);
  Service service("", {"--use_ratelimit", "--rate_limit_size=3", "--rate_limit_interval=300ms"});
  // Three tokens are there at the start and one tick may fall into the loop, so up to four scrapes
  // can pass before the bucket is dry.
  int passed = 0;
  while (Scrape(service) == 200) ASSERT_LE(++passed, 4) << "the bucket never ran dry";

  // Poll until the next tick lets one scrape through; the one right after it is refused again.
  auto refused_at = Clock::now();
  // The scrape that ends this loop also spends the token that the tick brought.
  while (Scrape(service) != 200) {
    ASSERT_LT(Clock::now() - refused_at, 3 * interval) << "no token came back";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken just after the real tick, late by no more than about one polling step and one request,
  // which leaves most of an interval before the next token.
  auto tick = Clock::now();
  EXPECT_EQ(Scrape(service), 429);

  // Idle over four ticks, then scrape half-way between two ticks: the bucket is full, not overfull.
  std::this_thread::sleep_until(tick + 4 * interval + interval / 2);
  // Four ticks would bring four tokens, but the bucket holds three, so three scrapes pass and two
  // are refused. Starting half an interval, 150 ms, away from the nearest tick keeps a fresh token
  // from slipping in between the five.
  std::vector<int> statuses;
  for (int i = 0; i < 5; i++) statuses.push_back(Scrape(service));
  EXPECT_THAT(statuses, ElementsAre(200, 200, 200, 429, 429));
}

// A limiter that cannot be made is reported; the step then lets every scrape pass.
TEST(RateLimit, BadSizeOrIntervalIsLoggedAndEveryScrapePasses) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
    const char* init_line;
  };
  // The last case has both values wrong and gets the message about the size, so the size is
  // checked before the interval.
  const std::vector<Case> cases = {
      {{"--rate_limit_size=0"}, "limit must be greater than zero", "rateLimitInterval: 1s, rateLimitSize: 0"},
      {{"--rate_limit_size=-5"}, "limit must be greater than zero", "rateLimitInterval: 1s, rateLimitSize: -5"},
      {{"--rate_limit_size=1", "--rate_limit_interval=0s"}, "invalid limit", "rateLimitInterval: 0s, rateLimitSize: 1"},
      {{"--rate_limit_size=0", "--rate_limit_interval=0s"},
       "limit must be greater than zero",
       "rateLimitInterval: 0s, rateLimitSize: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--use_ratelimit");
    Service service("", args);
    // Three scrapes in a row exceed the largest size tried here, which is 1, so they show that no
    // limiter is at work.
    for (int i = 0; i < 3; i++) EXPECT_EQ(Scrape(service), 200);
    EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
    std::string log = service.Log();
    EXPECT_TRUE(HasEntry(log, "ERROR", std::string("ratelimit middleware init error: ") + c.error)) << log;
    // The newline added here belongs to the message: this entry is logged with one of its own, and
    // HasEntry compares exactly.
    EXPECT_TRUE(HasEntry(log, "DEBUG", std::string("ratelimit middleware init ") + c.init_line + "\n")) << log;
  }
}

TEST(RateLimit, WithoutTheSwitchNothingIsLimited) {
  // If the first pair of values took effect, the second of four scrapes would be refused for an
  // hour. The second pair is invalid, and without the switch not even that is reported.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--rate_limit_size=1", "--rate_limit_interval=1h"}, {"--rate_limit_size=0", "--rate_limit_interval=0s"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Service service("", args);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Scrape(service), 200);
    EXPECT_THAT(service.Log(), Not(HasSubstr("ratelimit middleware init")));
  }
}

TEST(RateLimit, SetUpLogsTheOptionValuesItWasGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* init_line;
  };
  // The first and last cases show the defaults, 1s and 100, filling in for options left out.
  // Intervals are logged in normalised form, so 90s appears as 1m30s.
  for (const Case& c : std::vector<Case>{
           {{"--use_ratelimit"}, "rateLimitInterval: 1s, rateLimitSize: 100"},
           {{"--use_ratelimit", "--rate_limit_interval=90s", "--rate_limit_size=7"},
            "rateLimitInterval: 1m30s, rateLimitSize: 7"},
           {{"--use_ratelimit", "--rate_limit_interval=500ms"}, "rateLimitInterval: 500ms, rateLimitSize: 100"}}) {
    SCOPED_TRACE(c.init_line);
    Service service("", c.args);
    std::string log = service.Log();
    // Two separate entries are expected, a bare one at INFO and one with the values at DEBUG. The
    // exact match keeps the second from passing for the first.
    EXPECT_TRUE(HasEntry(log, "INFO", "ratelimit middleware init")) << log;
    EXPECT_TRUE(HasEntry(log, "DEBUG", std::string("ratelimit middleware init ") + c.init_line + "\n")) << log;
    EXPECT_THAT(log, Not(HasSubstr("ratelimit middleware init error")));
  }
}

}  // namespace
