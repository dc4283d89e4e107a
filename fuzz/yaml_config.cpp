// The configuration file's YAML decoded into both records, starting from the built-in defaults.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/records.h"
#include "config/yaml_decoder.h"
#include "support.h"
#include "util/error.h"

namespace {

bool Same(const config::Config& a, const config::Config& b) {
  return a.Logging.Level == b.Logging.Level && a.Logging.LogPath == b.Logging.LogPath &&
         a.Logging.MaxSize == b.Logging.MaxSize && a.Logging.MaxAge == b.Logging.MaxAge && a.Address == b.Address &&
         a.Port == b.Port && a.MetricsPath == b.MetricsPath && a.WebConfigFile == b.WebConfigFile &&
         a.WebConfigFileMistyped == b.WebConfigFileMistyped;
}

bool IsMismatchReport(const util::Error& error) { return error.Text().starts_with("yaml: unmarshal errors:\n"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);

  config::Config config = config::kDefaultConfig;
  util::Error error = config::DecodeYaml(input, config);
  // Only type mismatches let the other keys apply; every other error leaves the record alone.
  if (error && !IsMismatchReport(error) && !Same(config, config::kDefaultConfig)) {
    std::fprintf(stderr, "record changed although decoding failed with: %s\n", error.Text().c_str());
    std::abort();
  }

  config::Settings settings;
  // The settings record has no invariant to check beyond decoding without a crash.
  util::IgnoreError(config::DecodeYaml(input, settings));
  return 0;
}
