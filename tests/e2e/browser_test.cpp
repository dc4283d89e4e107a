// The landing page as a browser shows it: headless Chromium loads "/" from the running service, and
// the screenshot shows the styled page.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/png.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

constexpr char kChromium[] = "/usr/bin/chromium";

// Runs headless Chromium with a fresh profile on the page and the given action flags. Reduced
// motion stops the page's animations, so that a screenshot shows it as it first appears.
ProcessResult Chromium(const std::string& url, std::vector<std::string> actions) {
  TempDir profile;
  std::vector<std::string> argv = {kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path().string(),
                                   "--force-prefers-reduced-motion",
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

// Every channel within `tolerance` of the expected colour, which leaves room for the renderer's
// blending and dithering of gradients.
::testing::AssertionResult Near(Rgb actual, Rgb expected, int tolerance = 6) {
  auto close = [&](uint8_t a, uint8_t e) { return std::abs(a - e) <= tolerance; };
  if (close(actual.red, expected.red) && close(actual.green, expected.green) && close(actual.blue, expected.blue)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << fmt::format("colour #{:02x}{:02x}{:02x}", actual.red, actual.green,
                                                      actual.blue);
}

TEST(Browser, ShowsTheLandingPage) {
  if (!std::filesystem::exists(kChromium)) {
    GTEST_SKIP() << kChromium << " is not installed (scripts/install-deps test installs it)";
  }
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
  util::Result<Image> decoded = DecodePng(ReadFile(screenshot));
  ASSERT_TRUE(decoded.ok()) << decoded.error.Text();
  const Image& image = decoded.value;
  ASSERT_EQ(image.width, 1280);
  ASSERT_EQ(image.height, 800);

  // The background is a gradient at 45 degrees from #6e7dff in the bottom left corner to #00b5e2 in
  // the top right one.
  EXPECT_TRUE(Near(image.At(0, 799), {0x6e, 0x7d, 0xff}));
  EXPECT_TRUE(Near(image.At(1279, 0), {0x00, 0xb5, 0xe2}));

  // The heading is the only thing in the top quarter: large white letters, centred, on the gradient.
  int white = 0;
  int left = image.width;
  int right = -1;
  for (int y = 0; y < image.height / 4; y++) {
    for (int x = 0; x < image.width; x++) {
      if (image.At(x, y) != Rgb{0xff, 0xff, 0xff}) continue;
      white++;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  EXPECT_GT(white, 5000) << "white pixels";
  EXPECT_LT(white, 50000) << "white pixels";
  EXPECT_GT(right - left, 300) << "heading width";
  EXPECT_LT(right - left, 1000) << "heading width";
  EXPECT_NEAR((left + right) / 2, image.width / 2, 20) << "heading centre";
}

}  // namespace
