/*
 * Turns a parsed YAML tree into the configuration records. Decode copies the target and hands the
 * copy to Decoder::Fields, which flattens merge keys and calls the record's DecodeField overload
 * for each scalar key; that overload calls back into the Decoder method that fits the field, or
 * into Fields for a nested record. Two kinds of error travel separately: a mismatch is collected
 * and the other keys still apply, while a failure ends the run and the copy is thrown away.
 * Entries are applied in order, so the last usable value of a repeated key stands.
 */
#include "config/yaml_decoder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/yaml_decoding.h"
#include "config/yaml_scalar.h"
#include "util/gotext.h"

namespace config {
namespace {

using Kind = ScalarValue::Kind;

bool IsScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::kScalar; }
bool IsMapping(const YamlNode& node) { return node.kind == YamlNode::Kind::kMapping; }

// A number as an int64, truncated toward zero, when it lies in range.
std::optional<int64_t> AsInt64(const ScalarValue& value) {
  if (value.kind == Kind::kInt || value.kind == Kind::kFloat) return value.integer;
  return std::nullopt;
}

// A text in the duration syntax, or a number of nanoseconds.
std::optional<util::Duration> AsDuration(const ScalarValue& value, const std::string& text) {
  // A number counts as nanoseconds, so 5000000000 is five seconds. One outside the int64 range
  // falls through to the kind check and is refused there.
  if (auto number = AsInt64(value)) return util::Duration{*number};
  if (value.kind != Kind::kText) return std::nullopt;
  util::Result<util::Duration> parsed = util::ParseDuration(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value;
}

// One decoding run for a single document: failure_ is never reset, and once it is set the field
// methods return without touching their field.
class Decoder {
 public:
  // False on a mismatch.
  bool Text(const YamlNode& node, std::string& field) {
    // Not reported as a mismatch, so web_config_file is not marked mistyped; the failure discards
    // the whole result anyway.
    if (Recursive(node)) return true;
    if (!IsScalar(node)) {
      Mismatch(node, "string");
      return false;
    }
    // Any scalar fits a string and is taken as written: an address of 9098 becomes the text
    // "9098".
    field = IsNullNode(node) ? "" : node.value;
    return true;
  }

  void Int64(const YamlNode& node, int64_t& field) {
    if (Recursive(node)) return;
    if (!IsScalar(node)) return Mismatch(node, "int64");
    ScalarValue value = ResolveScalar(node);
    // Null overrides what the target held: a null port gives 0, not the built-in 9098.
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

  // A key that the record does not have, where only its own keys are allowed.
  void UnknownKey(const YamlNode& value, std::string_view key, std::string_view type_name) {
    Invalid(value, "field " + std::string(key) + " not found in type " + std::string(type_name));
  }
  // A value of the right type that the field does not allow.
  void Invalid(const YamlNode& value, const std::string& what) {
    mismatches_.push_back("line " + std::to_string(value.line) + ": " + what);
  }

  const util::Error& Failure() const { return failure_; }

  util::Error MismatchError() const {
    // Two bad values give one error of three lines: the heading and an indented line for each.
    if (mismatches_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& mismatch : mismatches_) text += "\n  " + mismatch;
    return util::Error(std::move(text));
  }

 private:
  // True, and decoding stopped, when `node` cannot be expanded.
  bool Recursive(const YamlNode& node) {
    // The error sticks, so the answer is also true for a sound node after an earlier failure; this
    // is how nested calls unwind.
    if (util::Error error = RecursiveAliasError(node)) failure_ = error;
    return static_cast<bool>(failure_);
  }

  void Mismatch(const YamlNode& node, std::string_view type_name) { Invalid(node, MismatchText(node, type_name)); }

  std::vector<std::string> mismatches_;
  util::Error failure_;  // stops decoding
};

// The argument only picks the overload; the names go into error texts. The overloads have to stand
// before the definition of Fields, whose lookup would not find them further down.
std::string_view TypeName(const LogConfig&) { return "logger.Config"; }
std::string_view TypeName(const ServerConfig&) { return "config.ServerConfig"; }
std::string_view TypeName(const LiveConfig&) { return "config.LiveConfig"; }
std::string_view TypeName(const Config&) { return "config.Config"; }
std::string_view TypeName(const Settings&) { return "config.Settings"; }

// A key that the record does not have is ignored, except in the live block, which is ours alone.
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

void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, LiveConfig& live) {
  if (key == "socket") decoder.Text(value, live.Socket);
  else if (key == "http") decoder.Bool(value, live.Http);
  else if (key == "state_file") decoder.Text(value, live.StateFile);
  else if (key == "max_resources") decoder.Int64(value, live.MaxResources);
  else if (key == "max_kinds") decoder.Int64(value, live.MaxKinds);
  else if (key == "save_interval") {
    decoder.Duration(value, live.SaveInterval);
    // The check reads the field, not the text: a mismatched value leaves the earlier interval in
    // place, 5 seconds by default, and so adds no second message, while null gives 0 and is
    // refused here.
    if (live.SaveInterval.ns < kMinSaveInterval.ns) {
      decoder.Invalid(value, "live.save_interval: must be at least " + util::FormatDuration(kMinSaveInterval));
    }
  } else decoder.UnknownKey(value, key, TypeName(live));
}

// A live key creates the live record even when its value is null or mismatched, and a repeated or
// merged live block adds to the one already there. For web_config_file the flag follows the last
// value applied, so a good value clears an earlier mismatch.
void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, Config& config) {
  if (key == "log") decoder.Fields(value, config.Logging);
  else if (key == "address") decoder.Text(value, config.Address);
  else if (key == "port") decoder.Int64(value, config.Port);
  else if (key == "metricsPath") decoder.Text(value, config.MetricsPath);
  else if (key == "server") decoder.Fields(value, config.Server);
  else if (key == "web_config_file") config.WebConfigFileMistyped = !decoder.Text(value, config.WebConfigFile);
  else if (key == "live") decoder.Fields(value, config.Live ? *config.Live : config.Live.emplace());
  else if (key == "self_metrics") decoder.Bool(value, config.SelfMetrics);
}

void DecodeField(Decoder& decoder, std::string_view key, const YamlNode& value, Settings& settings) {
  if (key == "scrape_uri") decoder.Text(value, settings.ScrapeUri);
  else if (key == "insecure") decoder.Bool(value, settings.Insecure);
}

template <class Record>
void Decoder::Fields(const YamlNode& node, Record& record) {
  if (Recursive(node)) return;
  if (IsNullNode(node)) {
    // This runs the member initializers: a null live block gets its own defaults, such as 10000
    // kinds, whereas a null log block is left with empty texts.
    record = Record{};
    return;
  }
  if (!IsMapping(node)) return Mismatch(node, TypeName(record));
  std::vector<YamlEntry> entries;
  if (auto error = AppendMergedEntries(node, entries)) {
    failure_ = error;
    return;
  }
  for (const auto& [key, value] : entries) {
    if (Recursive(*key)) return;
    // Keys that are lists or mappings match no field and are passed over. The value of an ignored
    // key is not looked at, so an alias inside its own anchor raises no failure there.
    if (IsScalar(*key)) DecodeField(*this, key->value, *value, record);
    // DecodeField returns nothing, so a failure deeper down shows only in this member.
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
  // Done even when there are mismatches, so the caller gets an error together with the values that
  // did fit. LoadConfig relies on this when it looks at WebConfigFile after an error.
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
