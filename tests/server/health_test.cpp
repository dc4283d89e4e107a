/*
 * Calls the health answer directly with a recording writer and compares the whole body, byte for
 * byte. The name is the only part that varies, so the escaping cases differ from the plain one
 * just in that place.
 */
#include "server/health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/log_capture.h"

namespace server {
namespace {

using testing_support::LogCapture;
using testing_support::RecordingWriter;

std::string Body(std::string_view name) {
  RecordingWriter writer;
  ServeHealthz(name, writer);
  return writer.body;
}

TEST(HealthzTest, AnswersTheStatusDocument) {
  RecordingWriter writer;
  // Set beforehand to show that the answer replaces a content type already there.
  writer.headers.Set("Content-Type", "text/plain");
  ServeHealthz("zelq_exporter", writer);
  EXPECT_EQ(writer.status, 200);
  EXPECT_EQ(writer.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(writer.body, "{\"status\":\"ok\",\"message\":\"zelq_exporter is running normally.\"}\n");
  // The 63 bytes include the final newline.
  EXPECT_EQ(writer.body.size(), 63u);
}

TEST(HealthzTest, EscapesTheNameAsHtmlSafeJson) {
  struct Case {
    std::string name;
    std::string escaped;
  };
  // The string with a NUL is built with its length, 9, since a plain literal would end at that
  // byte. Invalid UTF-8 gives one replacement for each byte, not for each broken sequence: the two
  // bytes after "cut" give two, the three of the surrogate give three. DEL and valid characters
  // beyond ASCII pass unchanged.
  const std::vector<Case> cases = {
      {"a<b>&c", "a\\u003cb\\u003e\\u0026c"},
      {"say \"hi\" \\ now", "say \\\"hi\\\" \\\\ now"},
      {"tab\tnl\ncr\rbs\bff\f", "tab\\tnl\\ncr\\rbs\\bff\\f"},
      {std::string("nul\0unit\x1f", 9) + "del\x7f", "nul\\u0000unit\\u001fdel\x7f"},
      {"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {"caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"},
      {"bad\xff\xfe", "bad\\ufffd\\ufffd"},
      {"cut\xe2\x82", "cut\\ufffd\\ufffd"},
      {"surrogate\xed\xa0\x80", "surrogate\\ufffd\\ufffd\\ufffd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(c.name), "{\"status\":\"ok\",\"message\":\"" + c.escaped + " is running normally.\"}\n") << c.name;
  }
}

}  // namespace
}  // namespace server
