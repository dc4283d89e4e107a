/*
 * Feeds ValidateURI three tables of texts: accepted ones, ones that parse but do not carry an
 * accepted scheme, and ones that do not parse. The two kinds of failure are told apart by the
 * error's cause, which is empty for a wrong scheme and holds the parse error for a malformed text.
 * The expected messages are compared in full, quoting and escapes included.
 */
#include "cli/validate_uri.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(ValidateURITest, AcceptsHttpAndHttpsRequestTargets) {
  for (const char* uri : {
           "http://localhost:9100/metrics",
           "https://h/",
           "HTTP://H/",
           "HtTpS://example.com:443",
           "http://",
           "http:opaque",
           "http://user:pa%20ss@h:1/p?q=%zz",
           "http://a@b@h/",
           "http://[::1]:9100/",
           "http://[fe80::1%25en0]/",
           "http://[fe80::1%25%41]/",
           "http://h%C3%A9/",
           "http://h/%41%e2?x#y",
       }) {
    util::Error error = ValidateURI(uri);
    EXPECT_FALSE(error) << uri << ": " << error.Text();
  }
}

TEST(ValidateURITest, RejectsOtherSchemes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://host/", "ftp"},   {"FTP://host/", "ftp"}, {"host:9100", "host"},
      {"mailto:a@b", "mailto"}, {"/metrics", ""},       {"*", ""},
      {"//host/path", ""},      {"h2c://h/", "h2c"},
  };
  for (const auto& [uri, scheme] : cases) {
    util::Error error = ValidateURI(uri);
    EXPECT_EQ(error.Text(), "unsupported scheme: " + scheme) << uri;
    EXPECT_FALSE(error.Cause()) << uri;
  }
}

TEST(ValidateURITest, RejectsTextsThatAreNoRequestTarget) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost/metrics", "parse \"localhost/metrics\": invalid URI for request"},
      {"1http://x", "parse \"1http://x\": invalid URI for request"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"", "parse \"\": empty url"},
      {"http://h/\x01", "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {"http://h/a b\x7f", "parse \"http://h/a b\\x7f\": net/url: invalid control character in URL"},
      {"http://h:abc/", "parse \"http://h:abc/\": invalid port \":abc\" after host"},
      {"http://h:80:x/", "parse \"http://h:80:x/\": invalid port \":x\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h{}/", "parse \"http://h{}/\": invalid character \"{\" in host name"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"/a%", "parse \"/a%\": invalid URL escape \"%\""},
      {"http://h%41/", "parse \"http://h%41/\": invalid URL escape \"%41\""},
      {"http://[fe80::1%25e%00]/", "parse \"http://[fe80::1%25e%00]/\": invalid URL escape \"%00\""},
      {"http://a%zz@h/", "parse \"http://a%zz@h/\": invalid URL escape \"%zz\""},
      {"http://a%4:b@h/", "parse \"http://a%4:b@h/\": invalid URL escape \"%4\""},
      {"http://a^b@h/", "parse \"http://a^b@h/\": net/url: invalid userinfo"},
  };
  for (const auto& [uri, cause] : cases) {
    util::Error error = ValidateURI(uri);
    // Text() carries the prefix in front of the parse error, while Cause() gives the parse error
    // alone.
    EXPECT_EQ(error.Text(), "invalid URI format: " + cause) << uri;
    EXPECT_EQ(error.Cause().Text(), cause) << uri;
  }
}

}  // namespace
}  // namespace cli
