#pragma once

// Decoding of the configuration file's YAML into the configuration records, in place: known keys
// set their fields, unknown keys are ignored, and a value that does not fit its field is recorded
// as a mismatch while the other keys still apply.

#include <string_view>

#include "config/records.h"
#include "config/yaml_document.h"
#include "util/error.h"

namespace config {

// Decodes `document` into `target`. A document without a root changes nothing. Mismatches are
// reported together as "yaml: unmarshal errors:\n  line N: cannot unmarshal ..."; any other error
// leaves `target` unchanged.
util::Error DecodeYamlDocument(const YamlDocument& document, Config& target);
util::Error DecodeYamlDocument(const YamlDocument& document, Settings& target);

// Parses the first document of `input` and decodes it into `target`.
util::Error DecodeYaml(std::string_view input, Config& target);
util::Error DecodeYaml(std::string_view input, Settings& target);

}  // namespace config
