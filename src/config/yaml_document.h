#pragma once

// A YAML document as a small tree built from libyaml's events. Aliases point at the node of their
// anchor (shared, not copied), so a document that repeats a large anchor stays small in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace config {

// Limits that keep hostile documents cheap to reject.
inline constexpr int kMaxYamlDepth = 1000;                     // nested mappings and sequences
inline constexpr uint64_t kMaxYamlAliasExpansion = 1'000'000;  // nodes reached through aliases

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
  enum class Kind { kScalar, kMapping, kSequence };

  Kind kind = Kind::kScalar;
  int line = 0;     // 1-based line of the node's first character
  std::string tag;  // explicit tag in short form ("!!str", "!local"); empty when none was written

  // Scalars.
  std::string value;   // the text, or a quoted scalar's content
  bool plain = false;  // written without quotes or block indicators
  // An alias met inside the value of its own anchor, whose name `value` holds: it stands for a
  // value that cannot be expanded, so decoding fails only where it is used.
  bool recursive_alias = false;

  std::vector<std::pair<YamlNodePtr, YamlNodePtr>> entries;  // mappings, in document order
  std::vector<YamlNodePtr> items;                            // sequences

  // Nodes in this subtree with every alias counted as a copy of its anchor's subtree; capped
  // just above the alias limit.
  uint64_t expanded_size = 1;
};

// The first document of a stream; `root` is empty when the stream holds no document.
struct YamlDocument {
  YamlNodePtr root;
};

// Fills `buffer` with up to `size` further bytes of the input; returns how many, 0 at the end.
using YamlReader = std::function<util::Result<size_t>(unsigned char* buffer, size_t size)>;

// Parses the first document. Errors read "yaml: line N: <problem>"; a read error of `reader` is
// returned as it is.
util::Result<YamlDocument> ParseFirstYamlDocument(std::string_view input);
util::Result<YamlDocument> ParseFirstYamlDocument(const YamlReader& reader);

}  // namespace config
