// The configuration file that the package installs lists every key with the value that the
// service uses when the key is absent: the listener's keys set, the others commented out.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "config/config_file.h"
#include "config/yaml_decoder.h"
#include "support/service.h"

namespace config {
namespace {

const std::string kInstalledFile = ZELQ_SOURCE_DIR "/dist/zelq-exporter.yaml";

// The file with the "#" taken off every commented-out key, keeping its indentation.
std::string Uncommented(const std::string& text) {
  static const std::regex kCommentedKey("# *[A-Za-z_]+:.*");
  std::istringstream lines(text);
  std::string result;
  for (std::string line; std::getline(lines, line);) {
    result += (std::regex_match(line, kCommentedKey) ? line.substr(1) : line) + "\n";
  }
  return result;
}

// Records unlike the defaults in every field, so that a key missing from the file shows.
Config UnlikeDefaults() {
  return {.Logging = {.Level = "warn", .LogPath = "/x.log", .MaxSize = "1KB", .MaxAge = util::Duration{1}},
          .Address = "127.0.0.9",
          .Port = 1,
          .MetricsPath = "/other",
          .Server = {.ReadHeaderTimeout = util::Duration{1},
                     .IdleTimeout = util::Duration{2},
                     .WriteTimeout = util::Duration{3},
                     .MaxConnections = 4},
          .WebConfigFile = "/web.yml",
          .Live = LiveConfig{"/s.sock", true, "/state.json", 1, 2, util::Duration{3 * util::kSecond}},
          .SelfMetrics = true};
}
const Settings kUnlikeDefaultSettings{.ScrapeUri = "http://x/", .Insecure = true};

void ExpectSame(const Config& actual, const Config& expected) {
  EXPECT_EQ(actual.Logging.Level, expected.Logging.Level);
  EXPECT_EQ(actual.Logging.LogPath, expected.Logging.LogPath);
  EXPECT_EQ(actual.Logging.MaxSize, expected.Logging.MaxSize);
  EXPECT_EQ(actual.Logging.MaxAge, expected.Logging.MaxAge);
  EXPECT_EQ(actual.Address, expected.Address);
  EXPECT_EQ(actual.Port, expected.Port);
  EXPECT_EQ(actual.MetricsPath, expected.MetricsPath);
  EXPECT_EQ(actual.Server.ReadHeaderTimeout, expected.Server.ReadHeaderTimeout);
  EXPECT_EQ(actual.Server.IdleTimeout, expected.Server.IdleTimeout);
  EXPECT_EQ(actual.Server.WriteTimeout, expected.Server.WriteTimeout);
  EXPECT_EQ(actual.Server.MaxConnections, expected.Server.MaxConnections);
  EXPECT_EQ(actual.WebConfigFile, expected.WebConfigFile);
  EXPECT_EQ(actual.SelfMetrics, expected.SelfMetrics);
  ASSERT_EQ(actual.Live.has_value(), expected.Live.has_value());
  if (!actual.Live) return;
  EXPECT_EQ(actual.Live->Socket, expected.Live->Socket);
  EXPECT_EQ(actual.Live->Http, expected.Live->Http);
  EXPECT_EQ(actual.Live->StateFile, expected.Live->StateFile);
  EXPECT_EQ(actual.Live->MaxResources, expected.Live->MaxResources);
  EXPECT_EQ(actual.Live->MaxKinds, expected.Live->MaxKinds);
  EXPECT_EQ(actual.Live->SaveInterval, expected.Live->SaveInterval);
}

void ExpectSame(const Settings& actual, const Settings& expected) {
  EXPECT_EQ(actual.ScrapeUri, expected.ScrapeUri);
  EXPECT_EQ(actual.Insecure, expected.Insecure);
}

TEST(InstalledConfigTest, AsInstalledItSetsOnlyTheListenerToItsDefaults) {
  const std::string text = testing_support::ReadFile(kInstalledFile);
  Config config = UnlikeDefaults();
  Settings settings = kUnlikeDefaultSettings;
  EXPECT_FALSE(DecodeYaml(text, config));
  EXPECT_FALSE(DecodeYaml(text, settings));
  Config expected = UnlikeDefaults();
  expected.Address = kDefaultConfig.Address;
  expected.Port = kDefaultConfig.Port;
  expected.MetricsPath = kDefaultConfig.MetricsPath;
  ExpectSame(config, expected);
  ExpectSame(settings, kUnlikeDefaultSettings);
  // A file without a document would be reported as an error at every start.
  EXPECT_FALSE(Unpack(kInstalledFile, settings));
}

TEST(InstalledConfigTest, EveryKeyHoldsItsDefault) {
  const std::string text = Uncommented(testing_support::ReadFile(kInstalledFile));
  Config config = UnlikeDefaults();
  Settings settings = kUnlikeDefaultSettings;
  util::Error config_error = DecodeYaml(text, config);
  util::Error settings_error = DecodeYaml(text, settings);
  EXPECT_FALSE(config_error) << config_error.Text() << "\n" << text;
  EXPECT_FALSE(settings_error) << settings_error.Text();
  // The live block, once uncommented, is present with every value at its default: no feed.
  Config expected = kDefaultConfig;
  expected.Live = LiveConfig{};
  ExpectSame(config, expected);
  ExpectSame(settings, Settings{});
}

}  // namespace
}  // namespace config
