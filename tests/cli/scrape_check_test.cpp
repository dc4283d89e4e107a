/*
 * Runs CheckScrapeOptions over a table of option values and compares three results for each row:
 * the URI left in the values, the insecure flag and the complete log text. A rejected URI is
 * replaced by the empty default and leaves two warnings, while a kept one adds no line of its own.
 * The insecure warning does not depend on the URI and comes last.
 */
#include "cli/scrape_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace cli {
namespace {

TEST(CheckScrapeOptionsTest, WarnsAndReplacesInvalidScrapeUris) {
  struct Case {
    std::string scrape_uri;
    bool insecure;
    std::string kept_uri;
    std::string log;
  };
  const std::string insecure_warning = "warning: Insecure mode enabled, this is not recommended for production use.\n";
  const std::vector<Case> cases = {
      {"", false, "", ""},
      {"http://localhost:9100/metrics", false, "http://localhost:9100/metrics", ""},
      {"HTTPS://H/", false, "HTTPS://H/", ""},
      {"", true, "", insecure_warning},
      {"ftp://host/", false, "",
       "warning: Invalid scrape uri: unsupported scheme: ftp\nwarning: Use default scrape uri: \n"},
      {"host:9100", false, "",
       "warning: Invalid scrape uri: unsupported scheme: host\nwarning: Use default scrape uri: \n"},
      {"/metrics", true, "",
       "warning: Invalid scrape uri: unsupported scheme: \nwarning: Use default scrape uri: \n" + insecure_warning},
      {"localhost/metrics", false, "",
       "warning: Invalid scrape uri: invalid URI format: parse \"localhost/metrics\": invalid URI for request\n"
       "warning: Use default scrape uri: \n"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so that the exact comparison below sees only the lines of this
    // row's call.
    testing_support::LogCapture log;
    OptionValues values;
    values.scrape_uri = c.scrape_uri;
    values.insecure = c.insecure;
    CheckScrapeOptions(values);
    EXPECT_EQ(values.scrape_uri, c.kept_uri) << c.scrape_uri;
    EXPECT_EQ(values.insecure, c.insecure);
    EXPECT_EQ(log.Lines(), c.log) << c.scrape_uri;
  }
}

}  // namespace
}  // namespace cli
