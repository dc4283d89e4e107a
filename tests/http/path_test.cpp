/*
 * Checks the three steps between a raw request target and a path fit for routing or for a
 * redirect: splitting and decoding the target, folding the path to its clean form, and escaping a
 * path again. Tables fix single results, and a random run checks the properties that hold for any
 * cleaned path. Each function is tested alone, so no router or server is needed.
 */
#include "http/path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(CleanPathTest, FoldsSlashesAndResolvesDots) {
  struct Case {
    std::string in, want;
  };
  // A trailing slash survives cleaning: in "/a/b/..//" the dots remove "b" and the result is
  // "/a/". A final dot leaves no slash, so "/a/." becomes "/a". Names such as "..a" and "..." are
  // ordinary segments, and ".." at the root stays there.
  const std::vector<Case> cases = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"//a///b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/../../x", "/x"},
      {"/a/b/..//", "/a/"},
      {"/a/.", "/a"},
      {"/./", "/"},
      {"/..a/b.", "/..a/b."},
      {"/a/.../", "/a/.../"},
      {"/metrics/", "/metrics/"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::CleanPath(c.in), c.want) << c.in;
}

// Whatever the input, the result is a rooted path that is its own clean form.
TEST(CleanPathTest, ResultIsAlwaysCleanAndStable) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The slash stands twice, so half the draws are slashes and double slashes and dot segments come
  // up often.
  const std::string alphabet = "/./a";
  for (int round = 0; round < 20000; round++) {
    std::string in;
    for (size_t n = random() % 14; n > 0; n--) in += alphabet[random() % alphabet.size()];
    std::string clean = http::CleanPath(in);
    ASSERT_TRUE(clean.starts_with('/')) << in;
    ASSERT_EQ(http::CleanPath(clean), clean) << in;
    // The added slash lets the searches below also find a dot segment at the very end: "/a/.."
    // would become "/a/../".
    std::string walled = clean.ends_with('/') ? clean : clean + "/";
    ASSERT_EQ(walled.find("//"), std::string::npos) << in;
    ASSERT_EQ(walled.find("/./"), std::string::npos) << in;
    ASSERT_EQ(walled.find("/../"), std::string::npos) << in;
  }
}

TEST(EscapePathTest, EscapesWhatAPathCannotCarry) {
  EXPECT_EQ(http::EscapePath("/a b"), "/a%20b");
  EXPECT_EQ(http::EscapePath("/\xC3\xA4"), "/%C3%A4");
  EXPECT_EQ(http::EscapePath("/a?b#c%\"<>"), "/a%3Fb%23c%25%22%3C%3E");
  EXPECT_EQ(http::EscapePath("/$&+,:;=@~-_.Az09"), "/$&+,:;=@~-_.Az09");
}

TEST(ParseTargetTest, SplitsAndDecodes) {
  struct Case {
    std::string target;
    bool ok;
    std::string path, query;
  };
  // The target is split at its first question mark, and only the path is decoded: "%20" turns into
  // a space in the path but stays as it is in the query. A percent sign needs two hex digits after
  // it.
  const std::vector<Case> cases = {
      {"/metrics", true, "/metrics", ""},
      {"/a%20b?x=1&y=%20", true, "/a b", "x=1&y=%20"},
      {"/a%2Fb", true, "/a/b", ""},
      {"/p?", true, "/p", ""},
      {"/p?a?b", true, "/p", "a?b"},
      {"http://host:1/p?q", true, "/p", "q"},
      {"http://host", true, "/", ""},
      {"http://host?q", true, "/", "q"},
      {"*", true, "*", ""},
      {"metrics", false, "", ""},
      {"host:80", false, "", ""},
      {"/a%zz", false, "", ""},
      {"/a%2", false, "", ""},
      {"/a%", false, "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start with a wrong value, so a target without a query must set the query to
    // empty rather than leave it alone.
    std::string path = "stale", query = "stale";
    util::Error error = http::ParseTarget(c.target, path, query);
    EXPECT_EQ(!error, c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

}  // namespace
