#pragma once

// Pieces shared by the decoders of YAML documents into records: merge keys and mismatch texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/yaml_document.h"
#include "util/error.h"

namespace config {

using YamlEntry = std::pair<YamlNodePtr, YamlNodePtr>;

bool IsNullNode(const YamlNode& node);

// The failure of decoding an alias met inside its own anchor's value, if `node` is one.
util::Error RecursiveAliasError(const YamlNode& node);

// Appends the entries of `mapping` with its merge keys ("<<") resolved. Merged entries come first,
// so that the mapping's own keys, applied later, win over them; of a sequence of merged mappings
// the first one wins.
util::Error AppendMergedEntries(const YamlNode& mapping, std::vector<YamlEntry>& out);

// "cannot unmarshal !!str `9100` into int64": the node's tag, a scalar's value (cut when long), the type.
std::string MismatchText(const YamlNode& node, std::string_view type_name);

}  // namespace config
