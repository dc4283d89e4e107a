/*
 * Checks that the content type guessed for a body follows from how the body begins.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DetectContentTypeTest, JudgesFromTheFirstBytes) {
  struct Case {
    std::string body, type;
  };
  // The icon's bytes include zeros, so the string needs an explicit length. A control byte makes
  // "abc" binary, but the same byte after 600 letters lies beyond the part that is examined.
  const std::vector<Case> cases = {
      {"<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {" \n\t<HTML><body>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<pre>x", "text/plain; charset=utf-8"},
      {"# HELP x y\nx 1\n", "text/plain; charset=utf-8"},
      {"{\"status\":\"ok\"}\n", "text/plain; charset=utf-8"},
      {std::string("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\x1f\x8b\x08\x00", "application/x-gzip"},
      {"abc\x01", "application/octet-stream"},
      {std::string(600, 'a') + "\x01", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::DetectContentType(c.body), c.type) << c.body;
}

}  // namespace
