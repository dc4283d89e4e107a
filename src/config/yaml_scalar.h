#pragma once

// What a YAML scalar stands for: plain scalars are resolved to null, booleans (the YAML 1.1 words),
// integers, floats, timestamps or text; quoted and block scalars are text; an explicit tag decides
// for itself.

#include <cstdint>
#include <optional>
#include <string>

#include "config/yaml_document.h"

namespace config {

struct ScalarValue {
  enum class Kind { kNull, kBool, kInt, kFloat, kTimestamp, kText };

  Kind kind = Kind::kText;
  std::string tag;  // short tag for messages: "!!int", or an explicit tag as written
  bool boolean = false;
  std::optional<int64_t> integer;  // kInt, empty when beyond the int64 range (up to 2^64 - 1)
  double number = 0;               // kFloat, and kInt as a double
};

ScalarValue ResolveScalar(const YamlNode& scalar);

}  // namespace config
