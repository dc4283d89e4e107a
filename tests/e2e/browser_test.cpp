// The landing page as a browser shows it: headless Chromium loads "/" from the running service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Runs headless Chromium with a fresh profile on the page and the given action flags.
ProcessResult Chromium(const std::string& url, std::vector<std::string> actions) {
  TempDir profile;
  std::vector<std::string> argv = {"/usr/bin/chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path().string(),
                                   "--window-size=1280,800"};
  argv.insert(argv.end(), actions.begin(), actions.end());
  argv.push_back(url);
  return RunToEnd(argv, {}, std::chrono::seconds(60));
}

std::vector<std::pair<std::string, std::string>> Links(const std::string& dom) {
  static const std::regex kLink(R"re(<a href="([^"]*)">([^<]*)</a>)re");
  std::vector<std::pair<std::string, std::string>> links;
  for (std::sregex_iterator it(dom.begin(), dom.end(), kLink), end; it != end; ++it) {
    links.emplace_back((*it)[1], (*it)[2]);
  }
  return links;
}

TEST(Browser, ShowsTheLandingPage) {
  Service service;
  const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/";

  ProcessResult dom = Chromium(url, {"--dump-dom"});
  ASSERT_EQ(dom.exit_status, 0) << dom.err;
  EXPECT_THAT(dom.out, HasSubstr("<title>zelq_exporter</title>"));
  EXPECT_THAT(dom.out, HasSubstr("<h1>zelq_exporter</h1>"));
  EXPECT_THAT(Links(dom.out), ElementsAre(Pair("/metrics", "Metrics"), Pair("/healthz", "Health Check")));
  EXPECT_THAT(dom.out, HasSubstr("<p class=\"version\">Version: 1.0.0</p>"));

  const std::filesystem::path screenshot = std::filesystem::path(ZELQ_BUILD_DIR) / "landing_page.png";
  std::filesystem::remove(screenshot);
  ProcessResult shot = Chromium(url, {"--screenshot=" + screenshot.string()});
  ASSERT_EQ(shot.exit_status, 0) << shot.err;
  EXPECT_EQ(ReadFile(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
