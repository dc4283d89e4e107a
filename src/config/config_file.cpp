#include "config/config_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "config/input_file.h"
#include "config/yaml_decoder.h"
#include "config/yaml_document.h"
#include "logging/logger.h"
#include "util/files.h"

namespace config {
namespace {

// True when the path holds nothing that could carry settings: nothing at all (a dangling link
// included), a folder or a socket.
bool HoldsNoSettings(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISDIR(status.st_mode) || S_ISSOCK(status.st_mode);
}

// The bytes with UTF-16 (told by its byte-order mark) narrowed to one byte per code unit, '?' for
// those beyond ASCII, so that a key can be looked for in them.
std::string NarrowUtf16(std::string_view bytes) {
  bool little_endian = bytes.starts_with("\xFF\xFE");
  if (!little_endian && !bytes.starts_with("\xFE\xFF")) return std::string(bytes);
  std::string narrow;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char low = little_endian ? bytes[i] : bytes[i + 1];
    char high = little_endian ? bytes[i + 1] : bytes[i];
    narrow += high == 0 && static_cast<unsigned char>(low) < 0x80 ? low : '?';
  }
  return narrow;
}

bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// True when a line that is not a comment names `key` as a whole word: read loosely, since the
// file did not decode.
bool MayNameKey(std::string_view content, std::string_view key) {
  std::string text = NarrowUtf16(content);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    for (size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
      size_t after = at + key.size();
      if ((at == 0 || !IsWordByte(line[at - 1])) && (after == line.size() || !IsWordByte(line[after]))) return true;
    }
  }
  return false;
}

// The keys whose loss must stop the start, with what would happen without them.
struct GuardedKey {
  std::string_view key;
  std::string_view risk;
};
constexpr GuardedKey kWebConfigFile{"web_config_file", "it may ask for TLS and authentication"};
constexpr GuardedKey kLive{"live", "its live feed would give way to sample data"};

util::Error Refusal(const std::string& path, const GuardedKey& guarded, std::string_view why,
                    const util::Error& cause) {
  return util::Error("config file " + path + " " + std::string(why) + ": " + cause.Text() + "; not starting, since " +
                         std::string(guarded.risk),
                     cause);
}

}  // namespace

util::Error LoadConfig(const std::string& path, Config& target) {
  FileBytes read = ReadFileBytes(path);
  if (read.error) {
    logging::Errorf("Failed to read config file: %v", read.error);
    if (read.content.empty() && !HoldsNoSettings(path))
      return Refusal(path, kWebConfigFile, "cannot be read", read.error);
    for (const GuardedKey& guarded : {kWebConfigFile, kLive}) {
      if (MayNameKey(read.content, guarded.key))
        return Refusal(path, guarded, "names " + std::string(guarded.key) + " but cannot be read whole", read.error);
    }
    logging::Info("Use default config");
    return {};
  }
  if (util::Error error = DecodeYaml(read.content, target)) {
    logging::Errorf("Failed to parse config file: %v", error);
    // A mistyped web_config_file is refused later, when the web configuration is set up.
    if (target.WebConfigFile.empty() && !target.WebConfigFileMistyped && MayNameKey(read.content, kWebConfigFile.key)) {
      return Refusal(path, kWebConfigFile, "names web_config_file but cannot be decoded", error);
    }
    // Our own block, strict: a live feed that cannot be set up as asked must not report sample data.
    if (MayNameKey(read.content, kLive.key)) return Refusal(path, kLive, "names live but cannot be decoded", error);
    logging::Info("Use default config");
    return {};
  }
  ResolveLimits(target);
  logging::Infof("Loaded config file from: %s", path);
  logging::Info("CommonConfig file loaded");
  return {};
}

util::Error Unpack(const std::string& path, Settings& target) {
  if (!util::FileExists(path)) {
    logging::Errorf("%s file not found", path);
    logging::Debug("Use default config");
    return {};
  }
  util::Result<InputFile> file = InputFile::Open(path);
  if (!file.ok()) {
    logging::Error("Failed to open config file: ", file.error);
    return file.error;
  }
  // Read as a stream: parsing stops at the end of the first document.
  util::Result<YamlDocument> document =
      ParseFirstYamlDocument([&file](unsigned char* buffer, size_t size) { return file.value.Read(buffer, size); });
  if (!document.ok()) return document.error;
  if (document.value.root == nullptr) return util::Error("EOF");
  return DecodeYamlDocument(document.value, target);
}

}  // namespace config
