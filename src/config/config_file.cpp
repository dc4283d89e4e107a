#include "config/config_file.h"

#include <sys/stat.h>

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

// True when a line that is not a comment mentions web_config_file: read loosely, since the file
// did not decode.
bool MayNameWebConfigFile(std::string_view content) {
  std::string text = NarrowUtf16(content);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (line.find("web_config_file") != std::string_view::npos) return true;
  }
  return false;
}

util::Error Refusal(const std::string& path, std::string_view why, const util::Error& cause) {
  return util::Error("config file " + path + " " + std::string(why) + ": " + cause.Text() +
                         "; not starting, since it may ask for TLS and authentication",
                     cause);
}

}  // namespace

util::Error LoadConfig(const std::string& path, Config& target) {
  FileBytes read = ReadFileBytes(path);
  if (read.error) {
    logging::Errorf("Failed to read config file: %v", read.error);
    if (read.content.empty() && !HoldsNoSettings(path)) return Refusal(path, "cannot be read", read.error);
    if (MayNameWebConfigFile(read.content))
      return Refusal(path, "names web_config_file but cannot be read whole", read.error);
    logging::Info("Use default config");
    return {};
  }
  if (util::Error error = DecodeYaml(read.content, target)) {
    logging::Errorf("Failed to parse config file: %v", error);
    // A mistyped web_config_file is refused later, when the web configuration is set up.
    if (target.WebConfigFile.empty() && !target.WebConfigFileMistyped && MayNameWebConfigFile(read.content)) {
      return Refusal(path, "names web_config_file but cannot be decoded", error);
    }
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
