#include "config/config_file.h"

#include "config/input_file.h"
#include "config/yaml_decoder.h"
#include "config/yaml_document.h"
#include "logging/logger.h"
#include "util/files.h"

namespace config {

void LoadConfig(const std::string& path, Config& target) {
  util::Result<std::string> content = ReadWholeFile(path);
  if (!content.ok()) {
    logging::Errorf("Failed to read config file: %v", content.error);
    logging::Info("Use default config");
    return;
  }
  if (util::Error error = DecodeYaml(content.value, target)) {
    logging::Errorf("Failed to parse config file: %v", error);
    logging::Info("Use default config");
    return;
  }
  logging::Infof("Loaded config file from: %s", path);
  logging::Info("CommonConfig file loaded");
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
