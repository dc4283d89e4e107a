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
  // kInt and kFloat: the number as written, truncated toward zero; empty when that lies beyond the
  // int64 range, and for infinities and NaN
  std::optional<int64_t> integer;
};

ScalarValue ResolveScalar(const YamlNode& scalar);

}  // namespace config
