/*
 * Resolves merge keys and words the errors that decoders of a YAML tree have in common.
 * AppendMergedEntries flattens a mapping into a list meant to be applied front to back, where a
 * later entry overrides an earlier one with the same key. The error texts are built from the line,
 * tag and value that the tree builder left in the node.
 */
#include "config/yaml_decoding.h"

#include <ranges>

#include "config/yaml_scalar.h"

namespace config {
namespace {

bool IsScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::kScalar; }
bool IsMapping(const YamlNode& node) { return node.kind == YamlNode::Kind::kMapping; }

// A quoted "<<" without a tag is an ordinary key; an explicit !!merge tag makes it a merge key in
// any style.
bool IsMergeKey(const YamlNode& key) {
  return IsScalar(key) && key.value == "<<" && ((key.plain && key.tag.empty()) || key.tag == "!!merge");
}

}  // namespace

bool IsNullNode(const YamlNode& node) { return IsScalar(node) && ResolveScalar(node).kind == ScalarValue::Kind::kNull; }

util::Error RecursiveAliasError(const YamlNode& node) {
  if (!node.recursive_alias) return {};
  return util::Error("yaml: line " + std::to_string(node.line) + ": anchor '" + node.value + "' value contains itself");
}

util::Error AppendMergedEntries(const YamlNode& mapping, std::vector<YamlEntry>& out) {
  auto merge_error = [](const YamlNode& value) {
    return util::Error("yaml: line " + std::to_string(value.line) +
                       ": a merge needs a mapping or a sequence of mappings");
  };
  for (const auto& [key, value] : mapping.entries) {
    if (!IsMergeKey(*key)) continue;
    if (auto error = RecursiveAliasError(*value)) return error;
    if (IsMapping(*value)) {
      if (auto error = AppendMergedEntries(*value, out)) return error;
    } else if (value->kind == YamlNode::Kind::kSequence) {
      // Last to first, so that the first merged mapping wins.
      for (const auto& item : std::views::reverse(value->items)) {
        if (auto error = RecursiveAliasError(*item)) return error;
        if (!IsMapping(*item)) return merge_error(*item);
        if (auto error = AppendMergedEntries(*item, out)) return error;
      }
    } else {
      return merge_error(*value);
    }
  }
  // Own keys go last even if written above "<<": with port 1 merged and port 2 of its own, the
  // list ends in port 2.
  for (const YamlEntry& entry : mapping.entries) {
    if (!IsMergeKey(*entry.first)) out.push_back(entry);
  }
  return {};
}

std::string MismatchText(const YamlNode& node, std::string_view type_name) {
  std::string tag = node.tag;
  std::string shown;
  if (IsScalar(node)) {
    tag = ResolveScalar(node).tag;
    // Ten bytes are shown whole; eleven, such as 0123456789a, become 0123456...
    shown = " `" + (node.value.size() > 10 ? node.value.substr(0, 7) + "..." : node.value) + "`";
  } else if (tag.empty()) {
    tag = IsMapping(node) ? "!!map" : "!!seq";
  }
  return "cannot unmarshal " + tag + shown + " into " + std::string(type_name);
}

}  // namespace config
