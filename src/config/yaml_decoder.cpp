#include "config/yaml_decoder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/yaml_scalar.h"
#include "util/gotext.h"

namespace config {
namespace {

using Kind = ScalarValue::Kind;
using Entry = std::pair<YamlNodePtr, YamlNodePtr>;

bool IsScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::kScalar; }
bool IsMapping(const YamlNode& node) { return node.kind == YamlNode::Kind::kMapping; }

bool IsNull(const YamlNode& node) { return IsScalar(node) && ResolveScalar(node).kind == Kind::kNull; }

bool IsMergeKey(const YamlNode& key) {
  return IsScalar(key) && key.value == "<<" && ((key.plain && key.tag.empty()) || key.tag == "!!merge");
}

// A number as an int64, truncated toward zero, when it lies in range.
std::optional<int64_t> AsInt64(const ScalarValue& value) {
  if (value.kind == Kind::kInt || value.kind == Kind::kFloat) return value.integer;
  return std::nullopt;
}

// A text in the duration syntax, or a number of nanoseconds.
std::optional<util::Duration> AsDuration(const ScalarValue& value, const std::string& text) {
  if (auto number = AsInt64(value)) return util::Duration{*number};
  if (value.kind != Kind::kText) return std::nullopt;
  util::Result<util::Duration> parsed = util::ParseDuration(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value;
}

// The failure of decoding an alias met inside its own anchor's value, if `node` is one.
util::Error RecursionError(const YamlNode& node) {
  if (!node.recursive_alias) return {};
  return util::Error("yaml: line " + std::to_string(node.line) + ": anchor '" + node.value + "' value contains itself");
}

// Appends the entries of `mapping` with its merge keys resolved. Merged entries come first, so that
// the mapping's own keys, applied later, win over them; of a sequence of merged mappings the first
// one wins, so they are appended last to first.
util::Error AppendEntries(const YamlNode& mapping, std::vector<Entry>& out) {
  auto merge_error = [](const YamlNode& value) {
    return util::Error("yaml: line " + std::to_string(value.line) +
                       ": a merge needs a mapping or a sequence of mappings");
  };
  for (const auto& [key, value] : mapping.entries) {
    if (!IsMergeKey(*key)) continue;
    if (auto error = RecursionError(*value)) return error;
    if (IsMapping(*value)) {
      if (auto error = AppendEntries(*value, out)) return error;
    } else if (value->kind == YamlNode::Kind::kSequence) {
      for (auto item = value->items.rbegin(); item != value->items.rend(); ++item) {
        if (auto error = RecursionError(**item)) return error;
        if (!IsMapping(**item)) return merge_error(**item);
        if (auto error = AppendEntries(**item, out)) return error;
      }
    } else {
      return merge_error(*value);
    }
  }
  for (const Entry& entry : mapping.entries) {
    if (!IsMergeKey(*entry.first)) out.push_back(entry);
  }
  return {};
}

class Decoder {
 public:
  void Text(const YamlNode& node, std::string& field) {
    if (Recursive(node)) return;
    if (!IsScalar(node)) return Mismatch(node, "string");
    field = IsNull(node) ? "" : node.value;
  }

  void Int64(const YamlNode& node, int64_t& field) {
    if (Recursive(node)) return;
    if (!IsScalar(node)) return Mismatch(node, "int64");
    ScalarValue value = ResolveScalar(node);
    if (value.kind == Kind::kNull) {
      field = 0;
    } else if (auto number = AsInt64(value)) {
      field = *number;
    } else {
      Mismatch(node, "int64");
    }
  }

  void Duration(const YamlNode& node, util::Duration& field) {
    if (Recursive(node)) return;
    if (!IsScalar(node)) return Mismatch(node, "time.Duration");
    ScalarValue value = ResolveScalar(node);
    if (value.kind == Kind::kNull) {
      field = util::Duration{0};
    } else if (auto duration = AsDuration(value, node.value)) {
      field = *duration;
    } else {
      Mismatch(node, "time.Duration");
    }
  }

  void Bool(const YamlNode& node, bool& field) {
    if (Recursive(node)) return;
    if (!IsScalar(node)) return Mismatch(node, "bool");
    ScalarValue value = ResolveScalar(node);
    if (value.kind == Kind::kNull || value.kind == Kind::kBool) {
      field = value.boolean;
    } else {
      Mismatch(node, "bool");
    }
  }

  // A mapping sets the fields of its known keys, null sets every field to its zero value.
  template <class Record>
  void Fields(const YamlNode& node, Record& record);

  const util::Error& Failure() const { return failure_; }

  util::Error MismatchError() const {
    if (mismatches_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& mismatch : mismatches_) text += "\n  " + mismatch;
    return util::Error(std::move(text));
  }

 private:
  // True, and decoding stopped, when `node` cannot be expanded.
  bool Recursive(const YamlNode& node) {
    if (util::Error error = RecursionError(node)) failure_ = error;
    return static_cast<bool>(failure_);
  }

  void Mismatch(const YamlNode& node, std::string_view type_name) {
    std::string tag = node.tag;
    std::string shown;
    if (IsScalar(node)) {
      tag = ResolveScalar(node).tag;
      shown = " `" + (node.value.size() > 10 ? node.value.substr(0, 7) + "..." : node.value) + "`";
    } else if (tag.empty()) {
      tag = IsMapping(node) ? "!!map" : "!!seq";
    }
    mismatches_.push_back("line " + std::to_string(node.line) + ": cannot unmarshal " + tag + shown + " into " +
                          std::string(type_name));
  }

  std::vector<std::string> mismatches_;
  util::Error failure_;  // stops decoding
};

std::string_view TypeName(const LogConfig&) { return "logger.Config"; }
std::string_view TypeName(const ServerConfig&) { return "config.ServerConfig"; }
std::string_view TypeName(const Config&) { return "config.Config"; }
std::string_view TypeName(const Settings&) { return "config.Settings"; }

// A key that the record does not have is ignored.
void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, LogConfig& log) {
  if (key == "level") decoder.Text(value, log.Level);
  else if (key == "log_path") decoder.Text(value, log.LogPath);
  else if (key == "max_size") decoder.Text(value, log.MaxSize);
  else if (key == "max_age") decoder.Duration(value, log.MaxAge);
}

void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, ServerConfig& server) {
  if (key == "read_header_timeout") decoder.Duration(value, server.ReadHeaderTimeout);
  else if (key == "idle_timeout") decoder.Duration(value, server.IdleTimeout);
  else if (key == "write_timeout") decoder.Duration(value, server.WriteTimeout);
  else if (key == "max_connections") decoder.Int64(value, server.MaxConnections);
}

void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, Config& config) {
  if (key == "log") decoder.Fields(value, config.Logging);
  else if (key == "address") decoder.Text(value, config.Address);
  else if (key == "port") decoder.Int64(value, config.Port);
  else if (key == "metricsPath") decoder.Text(value, config.MetricsPath);
  else if (key == "server") decoder.Fields(value, config.Server);
}

void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, Settings& settings) {
  if (key == "scrape_uri") decoder.Text(value, settings.ScrapeUri);
  else if (key == "insecure") decoder.Bool(value, settings.Insecure);
}

template <class Record>
void Decoder::Fields(const YamlNode& node, Record& record) {
  if (Recursive(node)) return;
  if (IsNull(node)) {
    record = Record{};
    return;
  }
  if (!IsMapping(node)) return Mismatch(node, TypeName(record));
  std::vector<Entry> entries;
  if (auto error = AppendEntries(node, entries)) {
    failure_ = error;
    return;
  }
  for (const auto& [key, value] : entries) {
    if (Recursive(*key)) return;
    if (IsScalar(*key)) DecodeField(*this, key->value, *value, record);
    if (failure_) return;
  }
}

template <class Record>
util::Error Decode(const YamlDocument& document, Record& target) {
  if (document.root == nullptr) return {};
  // Decoded into a copy, so that a failure half-way leaves the target as it was.
  Record decoded = target;
  Decoder decoder;
  decoder.Fields(*document.root, decoded);
  if (decoder.Failure()) return decoder.Failure();
  target = std::move(decoded);
  return decoder.MismatchError();
}

template <class Record>
util::Error ParseAndDecode(std::string_view input, Record& target) {
  util::Result<YamlDocument> document = ParseFirstYamlDocument(input);
  if (!document.ok()) return document.error;
  return Decode(document.value, target);
}

}  // namespace

util::Error DecodeYamlDocument(const YamlDocument& document, Config& target) { return Decode(document, target); }
util::Error DecodeYamlDocument(const YamlDocument& document, Settings& target) { return Decode(document, target); }
util::Error DecodeYaml(std::string_view input, Config& target) { return ParseAndDecode(input, target); }
util::Error DecodeYaml(std::string_view input, Settings& target) { return ParseAndDecode(input, target); }

}  // namespace config
