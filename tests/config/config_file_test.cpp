/*
 * Writes small configuration files, or makes odd paths such as sockets, links and FIFOs, and
 * checks what LoadConfig and Unpack do with them. A table row holds a function that makes its
 * path; the fixture starts a log capture and calls it, the reader runs on a record filled
 * beforehand, and the outcome is compared with the row. LoadConfig logs many failures and carries
 * on, returning an error where carrying on could lose web config or live settings. Unpack returns
 * its errors, apart from a missing file, which it only logs.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/input_file.h"
#include "support/log_capture.h"
#include "support/service.h"

namespace config {
namespace {

// Resumes the search after the inserted text, so a path that itself contains "PATH" is not
// replaced again. `from` must not be empty, since find would then match at every position and the
// loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Puts a zero byte after each character, which is UTF-16 little-endian only for ASCII text; the
// two bytes in front are the byte-order mark. The braces matter: std::string{c, '\0'} is a string
// of two characters, while round brackets would take c as a count.
std::string Utf16LittleEndianWithMark(const std::string& ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// A file name that exists in the file system but cannot be opened: a Unix socket.
std::string MakeSocket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the last byte is left alone, so the copied path stays
  // terminated. The path must fit in sun_path, or bind would create a shorter name than the one
  // returned.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  return path;
}

// The folder lives as long as the test, so the rows of a table share it. Rows made by File write
// to the same name in it, while a socket or a FIFO can be made only once per test under its name.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Starts a new capture of the log (ending the previous one) and makes the case's path.
  std::string PreparePath(const std::function<std::string(const testing_support::TempDir&)>& make) {
    log_.emplace();
    return make(dir_);
  }

  // Empty until PreparePath is called, so a test must call that before it reads the log.
  std::optional<testing_support::LogCapture> log_;
  testing_support::TempDir dir_;
};

using MakePath = std::function<std::string(const testing_support::TempDir&)>;

// Copies the content into the returned function, since the file is written only when the row runs,
// not when the table is built.
MakePath File(const std::string& content) {
  return [content](const testing_support::TempDir& dir) { return dir.Write("config.yaml", content).string(); };
}
const MakePath kMissing = [](const testing_support::TempDir& dir) { return (dir.path() / "missing.yaml").string(); };
const MakePath kDirectory = [](const testing_support::TempDir& dir) { return dir.path().string(); };
const MakePath kDevZero = [](const testing_support::TempDir&) { return std::string("/dev/zero"); };
// A FIFO that no process writes to: opening it for reading must not wait for a writer.
const MakePath kFifo = [](const testing_support::TempDir& dir) {
  std::string path = (dir.path() / "fifo").string();
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
};

// `yaml`, then a comment that makes the file `size` bytes long.
MakePath FileOfSize(const std::string& yaml, size_t size) {
  // The 2 counts the "#" and the final newline: with "port: 9100\n", 11 bytes, and a size of 100,
  // the padding is 87 characters. `size` must be at least the length of `yaml` plus 2, or the
  // unsigned subtraction wraps.
  return File(yaml + "#" + std::string(size - yaml.size() - 2, 'x') + "\n");
}

// LoadConfig returns no error for these rows. A file that cannot be read or parsed leaves the
// defaults as they are, but one with a value of the wrong type keeps the keys that did fit, as the
// address in the mismatch row shows, although the log still ends with "Use default config".
TEST_F(ConfigFileTest, LoadConfigLogsAndKeepsWhatDidNotFit) {
  struct Case {
    std::string name;
    MakePath path;
    std::string logged;  // PATH stands for the file's path
    std::function<void(Config&)> change;
  };
  const std::string kLoaded = "info: Loaded config file from: PATH\ninfo: CommonConfig file loaded\n";
  const std::string kDefault = "info: Use default config\n";
  auto keep = [](Config&) {};
  const std::vector<Case> cases = {
      {"missing file", kMissing, "error: Failed to read config file: open PATH: no such file or directory\n" + kDefault,
       keep},
      {"directory", kDirectory, "error: Failed to read config file: read PATH: is a directory\n" + kDefault, keep},
      {"empty path", [](const testing_support::TempDir&) { return std::string(); },
       "error: Failed to read config file: open : no such file or directory\n" + kDefault, keep},
      {"empty file", File(""), kLoaded, keep},
      {"one key", File("port: 9100\nscrape_uri: x\n"), kLoaded, [](Config& c) { c.Port = 9100; }},
      {"syntax error", File("port: 1\na: b: c\n"),
       "error: Failed to parse config file: yaml: line 2: mapping values are not allowed in this context\n" + kDefault,
       keep},
      {"mismatch", File("port: \"9100\"\naddress: 127.0.0.1\n"),
       "error: Failed to parse config file: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `9100` into int64\n" +
           kDefault,
       [](Config& c) { c.Address = "127.0.0.1"; }},
      {"null log", File("log:\n"), kLoaded, [](Config& c) { c.Logging = {}; }},
      {"endless device", kDevZero,
       "error: Failed to read config file: read /dev/zero: file too large (more than 1 MiB)\n" + kDefault, keep},
      {"file over the size limit", FileOfSize("port: 9100\n", kMaxInputFileSize + 1),
       "error: Failed to read config file: read PATH: file too large (more than 1 MiB)\n" + kDefault, keep},
      {"file at the size limit", FileOfSize("port: 9100\n", kMaxInputFileSize), kLoaded,
       [](Config& c) { c.Port = 9100; }},
      {"FIFO without a writer reads as empty", kFifo, kLoaded, keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PreparePath(c.path);
    Config loaded = kDefaultConfig;
    EXPECT_FALSE(LoadConfig(path, loaded));
    EXPECT_EQ(log_->Lines(), ReplaceAll(c.logged, "PATH", path));
    Config expected = kDefaultConfig;
    c.change(expected);
    EXPECT_EQ(loaded.Port, expected.Port);
    EXPECT_EQ(loaded.Address, expected.Address);
    EXPECT_EQ(loaded.Logging.Level, expected.Logging.Level);
    EXPECT_EQ(loaded.Logging.MaxSize, expected.Logging.MaxSize);
  }
}

// A file that may have asked for TLS and passwords, but whose web_config_file setting is lost, ends
// set-up; a file that cannot hold settings, or plainly does not name the key, keeps the defaults.
// So does a broken file that names the live block, which must not leave the service on sample
// data; inside that block an unknown key or too short a save interval is an error.
TEST_F(ConfigFileTest, LoadConfigRefusesAFileThatMayNameTheWebConfigOrLiveButDidNotDecode) {
  const std::string kNamed = "web_config_file: /etc/web.yml\n";
  const MakePath kLinkLoop = [](const testing_support::TempDir& dir) {
    std::filesystem::path link = dir.path() / "loop.yaml";
    std::filesystem::create_symlink(link, link);
    return link.string();
  };
  const MakePath kDanglingLink = [](const testing_support::TempDir& dir) {
    std::filesystem::path link = dir.path() / "dangling.yaml";
    std::filesystem::create_symlink(dir.path() / "nowhere.yaml", link);
    return link.string();
  };
  struct Case {
    std::string name;
    MakePath path;
    std::string refusal;  // part of the error; empty when the defaults stay
  };
  // The rows that name a key only in a comment, or inside a longer word, are broken too and still
  // pass, because neither counts as naming the key. The mismatch row passes because
  // web_config_file itself was decoded.
  const std::vector<Case> cases = {
      {"syntax error", File(kNamed + "port: [9100\n"), "names web_config_file but cannot be decoded: yaml: "},
      {"syntax error before the key, indented", File("a: b: c\nlog:\n  x: 1\n  " + kNamed), "cannot be decoded"},
      {"syntax error in UTF-16", File(Utf16LittleEndianWithMark(kNamed + "port: [9100\n")), "cannot be decoded"},
      {"key in the first MiB of a larger file", FileOfSize(kNamed, kMaxInputFileSize + 1),
       "names web_config_file but cannot be read whole: read PATH: file too large"},
      {"symlink loop", kLinkLoop, "cannot be read: open PATH: too many levels of symbolic links"},
      {"key only in a comment", File("# " + kNamed + "port: [9100\n"), ""},
      {"mismatch beside a decoded key", File(kNamed + "port: x\n"), ""},
      {"dangling symlink", kDanglingLink, ""},
      {"socket", [](const testing_support::TempDir& dir) { return MakeSocket(dir.path() / "socket"); }, ""},
      {"live: tab for indentation", File("live:\n\thttp: true\n"), "names live but cannot be decoded: yaml: "},
      {"live: value of the wrong type", File("live:\n  http: yes please\n"),
       "cannot unmarshal !!str `yes please` into bool; not starting, since its live feed would give way to sample "
       "data"},
      {"live: unknown key", File("live:\n  http: true\n  stat_file: /x\n"),
       "line 3: field stat_file not found in type config.LiveConfig"},
      {"live: save interval below the minimum", File("live:\n  save_interval: 500ms\n"),
       "line 2: live.save_interval: must be at least 1s"},
      {"live: save interval left empty", File("live:\n  save_interval:\n"), "live.save_interval: must be at least 1s"},
      {"live in flow style, broken elsewhere", File("{live: {http: true}, port: [1\n"),
       "names live but cannot be decoded"},
      {"live named only in a comment", File("# live: on\nport: [9100\n"), ""},
      {"live inside a longer word", File("alive_check: [\n"), ""},
      {"live: save interval at the minimum", File("live:\n  save_interval: 1s\n  max_kinds: 3\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PreparePath(c.path);
    Config loaded = kDefaultConfig;
    util::Error error = LoadConfig(path, loaded);
    // An empty refusal checks only that no error comes back; the log and the record are not
    // compared.
    if (c.refusal.empty()) {
      EXPECT_FALSE(error) << error.Text();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_NE(error.Text().find(ReplaceAll(c.refusal, "PATH", path)), std::string::npos) << error.Text();
    // A refusal must not also say in the log that the defaults are used, because set-up ends
    // instead.
    EXPECT_EQ(log_->Lines().find("Use default config"), std::string::npos);
  }
}

TEST_F(ConfigFileTest, LoadConfigTakesASaveIntervalOrItsDefault) {
  Config loaded = kDefaultConfig;
  ASSERT_FALSE(LoadConfig(PreparePath(File("live:\n  save_interval: 90s\n")), loaded));
  EXPECT_EQ(loaded.Live->SaveInterval.ns, 90 * util::kSecond);
  Config defaults = kDefaultConfig;
  ASSERT_FALSE(LoadConfig(PreparePath(File("live:\n  http: true\n")), defaults));
  EXPECT_EQ(defaults.Live->SaveInterval.ns, 5 * util::kSecond);
}

// Only the first document is decoded, so broken text after the next "---" is not reported, and a
// key that Settings does not hold, such as port, is passed over. A file without a document gives
// "EOF" and leaves the record alone, whereas a null document resets it to a new Settings{}.
TEST_F(ConfigFileTest, UnpackReadsTheFirstDocumentAsAStream) {
  struct Case {
    std::string name;
    MakePath path;
    std::string error;   // PATH stands for the file's path
    std::string logged;  // likewise
    Settings expected;
  };
  const Settings kept{"kept", true};
  const std::vector<Case> cases = {
      {"missing file", kMissing, "", "error: PATH file not found\ndebug: Use default config\n", kept},
      {"cannot be opened", [](const testing_support::TempDir& dir) { return MakeSocket(dir.path() / "socket"); },
       "open PATH: no such device or address",
       "error: Failed to open config file: open PATH: no such device or address\n", kept},
      {"directory", kDirectory, "read PATH: is a directory", "", kept},
      {"empty file", File(""), "EOF", "", kept},
      {"comments only", File("# a comment\n\n# another\n"), "EOF", "", kept},
      {"null document", File("---\n"), "", "", Settings{}},
      {"values", File("port: x\nscrape_uri: http://h:1/s\ninsecure: off\n"), "", "", Settings{"http://h:1/s", false}},
      {"garbage after the first document", File("scrape_uri: a\n---\n: : [\n"), "", "", Settings{"a", true}},
      {"long file read in pieces", File(std::string(100000, '#') + "\nscrape_uri: far\n"), "", "",
       Settings{"far", true}},
      {"UTF-16 with byte-order mark", File(Utf16LittleEndianWithMark("scrape_uri: u16\n")), "", "",
       Settings{"u16", true}},
      {"mismatch", File("insecure: 1\nscrape_uri: set\n"),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool", "", Settings{"set", true}},
      {"syntax error", File("scrape_uri: set\nx: [\n"), "yaml: line 3: did not find expected node content", "", kept},
      {"file over the size limit", FileOfSize("scrape_uri: set\n", kMaxInputFileSize + 1),
       "read PATH: file too large (more than 1 MiB)", "", kept},
      {"file at the size limit", FileOfSize("scrape_uri: set\n", kMaxInputFileSize), "", "", Settings{"set", true}},
      {"FIFO without a writer reads as empty", kFifo, "EOF", "", kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PreparePath(c.path);
    Settings settings = kept;
    util::Error error = Unpack(path, settings);
    EXPECT_EQ(error ? error.Text() : "", ReplaceAll(c.error, "PATH", path));
    EXPECT_EQ(log_->Lines(), ReplaceAll(c.logged, "PATH", path));
    // A wrong type spoils only its own key, so "set" arrives together with the error, while a
    // syntax error leaves both fields as they were, even for a key above the broken line.
    EXPECT_EQ(settings.ScrapeUri, c.expected.ScrapeUri);
    EXPECT_EQ(settings.Insecure, c.expected.Insecure);
  }
}

// An open write end with nothing written makes a non-blocking read fail at once with "resource
// temporarily unavailable", where a FIFO without a writer reads as end of file.
TEST_F(ConfigFileTest, FifoWhoseWriterHasNotWrittenFailsAtOnceLikeAnUnreadableFile) {
  std::string path = PreparePath(kFifo);
  int writer = ::open(path.c_str(), O_RDWR);  // opens a FIFO without waiting for a reader
  ASSERT_GE(writer, 0);
  Config loaded = kDefaultConfig;
  // Nothing of it can be read, so it may have named web_config_file: set-up must end.
  EXPECT_TRUE(LoadConfig(path, loaded));
  EXPECT_EQ(log_->Lines(), "error: Failed to read config file: read " + path + ": resource temporarily unavailable\n");
  EXPECT_EQ(loaded.Port, kDefaultConfig.Port);
  Settings settings;
  // The writer must stay open until this call is done: closed earlier, the FIFO would read as
  // empty and the error would be "EOF".
  util::Error error = Unpack(path, settings);
  EXPECT_EQ(error ? error.Text() : "", "read " + path + ": resource temporarily unavailable");
  ::close(writer);
}

}  // namespace
}  // namespace config
