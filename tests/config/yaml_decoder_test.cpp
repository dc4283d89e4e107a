/*
 * Checks what DecodeYaml writes into a Config or Settings record and the exact error text it
 * returns. The record passed in already holds values and decoding changes only what the document
 * calls for, so the starting values are part of each expectation. Three outcomes are told apart:
 * success, a list of mismatches with the fitting values still applied, and a syntax, merge or
 * anchor error that leaves the record as it was. Whole Config records are compared as text through
 * Show, while CheckField runs many spellings of a value through one field.
 */
#include "config/yaml_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util/gotext.h"

namespace config {
namespace {

// Flattens a record into one line, so that a single comparison covers it and a failure prints both
// records in full. The mistyped mark, the live block and self_metrics appear only when set, which
// keeps an absent live block distinct from one that holds just defaults. A field left out of this
// text is not compared by ConfigRecords, so a new one has to be added here.
std::string Show(const Config& c) {
  return "level=" + c.Logging.Level + " log_path=" + c.Logging.LogPath + " max_size=" + c.Logging.MaxSize +
         " max_age=" + std::to_string(c.Logging.MaxAge.ns) + " address=" + c.Address +
         " port=" + std::to_string(c.Port) + " metricsPath=" + c.MetricsPath + " web_config_file=" + c.WebConfigFile +
         (c.WebConfigFileMistyped ? " (mistyped)" : "") +
         (c.Live ? " live={socket=" + c.Live->Socket + " http=" + std::to_string(c.Live->Http) +
                       " state_file=" + c.Live->StateFile + " max_resources=" + std::to_string(c.Live->MaxResources) +
                       " max_kinds=" + std::to_string(c.Live->MaxKinds) +
                       " save_interval=" + std::to_string(c.Live->SaveInterval.ns) + "}"
                 : "") +
         (c.SelfMetrics ? " self_metrics" : "");
}

std::string Mismatches(std::initializer_list<std::string> records) {
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& record : records) text += "\n  " + record;
  return text;
}

// One document with the record and the error it must give. Both are checked for each case, so a
// case with an error also states which values were still applied.
struct ConfigCase {
  std::string name;
  std::string yaml;
  std::function<void(Config&)> change;  // applied to the defaults to give the expected record
  // Full error text; empty when decoding must succeed.
  std::string error;
};

// For cases whose expected record is the defaults, either because nothing in the document applies
// or because the error stops anything from being written.
void Keep(Config&) {}

// Runs whole documents against the default record. Mismatches are collected, so one document can
// report several, in the order of their lines. Syntax errors, bad merges and self-containing
// anchors end decoding with a single message and no change. Keys the record does not know are
// skipped without a look at their value, except inside the live block, where an unknown key is an
// error.
TEST(DecodeYamlTest, ConfigRecords) {
  const std::vector<ConfigCase> cases = {
      {"empty input", "", Keep, ""},
      {"comments only", "# nothing here\n\n", Keep, ""},
      {"one key", "port: 9100\n", [](Config& c) { c.Port = 9100; }, ""},
      {"all keys",
       "log:\n  level: info\n  log_path: /tmp/x.log\n  max_size: 1MiB\n  max_age: 1h30m\n"
       "address: 127.0.0.1\nport: 1\nmetricsPath: /m\n",
       [](Config& c) {
         // 1h30m is 60 + 30 = 90 minutes. The four values stand in the order level, log_path,
         // max_size, max_age.
         c.Logging = {"info", "/tmp/x.log", "1MiB", util::Duration{90 * util::kMinute}};
         c.Address = "127.0.0.1";
         c.Port = 1;
         c.MetricsPath = "/m";
       },
       ""},
      {"web config file", "web_config_file: /etc/web.yml\n", [](Config& c) { c.WebConfigFile = "/etc/web.yml"; }, ""},
      {"web config file that does not decode is marked", "web_config_file: [a]\nport: 1\n",
       [](Config& c) {
         // The port stands after the bad value and still applies.
         c.Port = 1;
         // The path itself keeps its default. The flag is what tells a path that failed to decode
         // from one that was not given.
         c.WebConfigFileMistyped = true;
       },
       Mismatches({"line 1: cannot unmarshal !!seq into string"})},
      {"live block",
       "live:\n  socket: /run/x.sock\n  http: yes\n  state_file: /var/s.json\n  max_resources: 5\n  max_kinds: 6\n"
       "  save_interval: 1m\n",
       [](Config& c) { c.Live = LiveConfig{"/run/x.sock", true, "/var/s.json", 5, 6, util::Duration{util::kMinute}}; },
       ""},
      {"live block with one key keeps the other defaults", "live:\n  http: true\n",
       [](Config& c) { c.Live = LiveConfig{.Http = true}; }, ""},
      {"empty live block is present with every feed off", "live:\n", [](Config& c) { c.Live = LiveConfig{}; }, ""},
      {"live value of the wrong type", "live:\n  http: sometimes\n  socket: /s\n",
       [](Config& c) { c.Live = LiveConfig{.Socket = "/s"}; },
       Mismatches({"line 2: cannot unmarshal !!str `sometimes` into bool"})},
      {"live that is not a mapping", "live: on\n", [](Config& c) { c.Live = LiveConfig{}; },
       Mismatches({"line 1: cannot unmarshal !!bool `on` into config.LiveConfig"})},
      {"live keys are ours: an unknown one is an error, the others still apply",
       "live:\n  http: true\n  sockett: /s\n  save_interval: 0\n",
       [](Config& c) { c.Live = LiveConfig{.Http = true, .SaveInterval = util::Duration{0}}; },
       Mismatches({"line 3: field sockett not found in type config.LiveConfig",
                   "line 4: live.save_interval: must be at least 1s"})},
      {"self metrics", "self_metrics: true\n", [](Config& c) { c.SelfMetrics = true; }, ""},
      {"self metrics take a boolean only", "self_metrics: 1\nport: 1\n", [](Config& c) { c.Port = 1; },
       Mismatches({"line 1: cannot unmarshal !!int `1` into bool"})},
      {"keys of the other record are ignored", "scrape_uri: http://x\ninsecure: yes\nport: 2\n",
       [](Config& c) { c.Port = 2; }, ""},
      {"keys match case exactly", "Address: 1.2.3.4\nPORT: 1\nmetricspath: /x\n", Keep, ""},
      {"later duplicate wins", "port: 1\nport: 2\n", [](Config& c) { c.Port = 2; }, ""},
      {"log naming only level keeps the rest", "log:\n  level: warn\n", [](Config& c) { c.Logging.Level = "warn"; },
       ""},
      {"quoted key", "\"port\": 7\n", [](Config& c) { c.Port = 7; }, ""},
      {"flow mapping", "{port: 7, address: a}",
       [](Config& c) {
         // The input has no final newline, so this also covers a document that ends right after
         // its closing brace.
         c.Port = 7;
         c.Address = "a";
       },
       ""},
      {"only the first document", "port: 1\n---\nport: 2\n", [](Config& c) { c.Port = 1; }, ""},
      {"later documents are not parsed", "port: 1\n---\n[\n", [](Config& c) { c.Port = 1; }, ""},
      {"version directive", "%YAML 1.1\n---\nport: 3\n", [](Config& c) { c.Port = 3; }, ""},

      // Null values.
      {"null log", "log:\nport: 1\n",
       [](Config& c) {
         // A null block replaces the whole logging record with an empty one. That differs from
         // leaving the key out, which keeps the defaults, and from a block that names only level,
         // which keeps the other three fields.
         c.Logging = {};
         c.Port = 1;
       },
       ""},
      {"null words", "address: ~\nport: null\nmetricsPath: NULL\n",
       [](Config& c) {
         // Null writes the empty value of the field's type, "" or 0, and does not fall back to the
         // default. The three spellings ~, null and NULL count alike.
         c.Address = "";
         c.Port = 0;
         c.MetricsPath = "";
       },
       ""},
      {"null document", "---\n", [](Config& c) { c = Config{}; }, ""},
      {"null log then a level", "log:\nlog:\n  level: info\n",
       [](Config& c) {
         // Both log keys are applied in turn: the null clears the block, then the second sets only
         // level. The other fields therefore stay empty and do not return to their defaults.
         c.Logging = {};
         c.Logging.Level = "info";
       },
       ""},
      {"quoted empty text is not null", "address: ''\n", [](Config& c) { c.Address = ""; }, ""},

      // Mismatches: the fitting values still apply.
      {"quoted port", "port: \"9100\"\n", Keep, Mismatches({"line 1: cannot unmarshal !!str `9100` into int64"})},
      {"no day unit", "address: 10.0.0.1\nlog:\n  level: info\n  max_age: 7d\n",
       [](Config& c) {
         // The address before the bad max_age and the level beside it in the same block both
         // apply; only max_age keeps its default.
         c.Address = "10.0.0.1";
         c.Logging.Level = "info";
       },
       Mismatches({"line 4: cannot unmarshal !!str `7d` into time.Duration"})},
      {"long value is cut", "port: not-a-port-at-all!\n", Keep,
       Mismatches({"line 1: cannot unmarshal !!str `not-a-p...` into int64"})},
      {"ten bytes are not cut", "port: abcdefghij\n", Keep,
       Mismatches({"line 1: cannot unmarshal !!str `abcdefghij` into int64"})},
      {"every mismatch is listed", "port: x\naddress: [1]\nmetricsPath: {a: b}\nlog: 5\n", Keep,
       Mismatches({"line 1: cannot unmarshal !!str `x` into int64", "line 2: cannot unmarshal !!seq into string",
                   "line 3: cannot unmarshal !!map into string",
                   "line 4: cannot unmarshal !!int `5` into logger.Config"})},
      {"plain document", "just text", Keep,
       Mismatches({"line 1: cannot unmarshal !!str `just text` into config.Config"})},
      {"sequence document", "\n- a\n- b\n", Keep, Mismatches({"line 2: cannot unmarshal !!seq into config.Config"})},
      {"number document", "42", Keep, Mismatches({"line 1: cannot unmarshal !!int `42` into config.Config"})},

      // Explicit tags.
      {"str tag", "port: !!str 9100\n", Keep, Mismatches({"line 1: cannot unmarshal !!str `9100` into int64"})},
      {"int tag", "port: !!int 9100\n", [](Config& c) { c.Port = 9100; }, ""},
      {"float tag on an integer", "port: !!float 5\n", [](Config& c) { c.Port = 5; }, ""},
      {"core tag that does not fit", "port: !!int 5.5\n", Keep,
       Mismatches({"line 1: cannot unmarshal !!int `5.5` into int64"})},
      {"local tag", "port: !port 5\naddress: !addr 1.2.3.4\n", [](Config& c) { c.Address = "1.2.3.4"; },
       Mismatches({"line 1: cannot unmarshal !port `5` into int64"})},
      {"tag on a collection", "log: !!map {level: x}\nport: !list [1]\n", [](Config& c) { c.Logging.Level = "x"; },
       Mismatches({"line 2: cannot unmarshal !list into int64"})},

      // Anchors, aliases and merge keys.
      {"alias", "base: &p 9100\nport: *p\n", [](Config& c) { c.Port = 9100; }, ""},
      {"mismatch through an alias names the anchor's line", "x: &v abc\nport: *v\n", Keep,
       Mismatches({"line 1: cannot unmarshal !!str `abc` into int64"})},
      {"merge supplies keys, own keys win wherever they stand",
       "defaults: &d\n  address: 1.1.1.1\n  port: 1\nport: 2\n<<: *d\n",
       [](Config& c) {
         // The merge supplies the address, which the document does not give itself.
         c.Address = "1.1.1.1";
         // The document's own port beats the merged 1, although the merge key stands after it.
         // Applying keys simply in the order of the text would give 1.
         c.Port = 2;
       },
       ""},
      {"of merged mappings the first wins", "a: &a {port: 1}\nb: &b {port: 2, address: b}\n<<: [*a, *b]\n",
       [](Config& c) {
         // Both mappings have a port, and that of *a counts because it is first in the list.
         c.Port = 1;
         // Only *b has an address, so a later mapping still fills in keys that the earlier ones
         // lack.
         c.Address = "b";
       },
       ""},
      {"merge inside log", "l: &l {level: info, max_size: 1KB}\nlog:\n  <<: *l\n  max_size: 2KB\n",
       [](Config& c) {
         // The level comes only from the merged mapping.
         c.Logging.Level = "info";
         // Both mappings name max_size: the block's own 2KB wins over the merged 1KB.
         c.Logging.MaxSize = "2KB";
       },
       ""},
      {"nested merges", "a: &a {port: 1}\nb: &b {<<: *a, address: b}\n<<: *b\n",
       [](Config& c) {
         // The port arrives through two merges: the document merges *b, which itself merges *a.
         c.Port = 1;
         c.Address = "b";
       },
       ""},
      {"quoted << is an ordinary key", "\"<<\": {port: 1}\n", Keep, ""},
      {"merge of a scalar fails and writes nothing", "port: 1\n<<: 5\n", Keep,
       "yaml: line 2: a merge needs a mapping or a sequence of mappings"},
      {"merge of a sequence with a scalar fails", "port: 1\n<<: [{port: 2}, x]\n", Keep,
       "yaml: line 2: a merge needs a mapping or a sequence of mappings"},
      {"bad merge under an unknown key is never looked at", "other: {<<: 5}\nport: 1\n", [](Config& c) { c.Port = 1; },
       ""},

      // Syntax errors write nothing.
      {"mapping in a plain value", "port: 1\na: b: c\n", Keep,
       "yaml: line 2: mapping values are not allowed in this context"},
      {"unclosed flow sequence", "port: 1\nx: [1, 2\n", Keep, "yaml: line 3: did not find expected ',' or ']'"},
      {"tab indentation", "port: 1\n\tlevel: x\n", Keep,
       "yaml: line 2: found a tab character that violates indentation"},
      {"unknown anchor", "port: *nope\n", Keep, "yaml: line 1: unknown anchor 'nope' referenced"},
      // An anchor that contains itself fails only where a field takes it.
      {"anchor that contains itself under an unknown key", "port: 1\na: &a [*a]\nb: &b {x: *b}\n",
       [](Config& c) { c.Port = 1; }, ""},
      {"anchor that contains itself under a known key", "port: 1\nlog: &a {level: *a}\n", Keep,
       "yaml: line 2: anchor 'a' value contains itself"},
      {"anchor that contains itself as a key", "port: 1\nlog: &level {*level : debug}\n", Keep,
       "yaml: line 2: anchor 'level' value contains itself"},
      {"anchor that merges itself", "port: 1\nlog: &a {<<: *a}\n", Keep,
       "yaml: line 2: anchor 'a' value contains itself"},
      {"anchor that merges itself from a sequence", "port: 1\nlog: &a {<<: [{}, *a]}\n", Keep,
       "yaml: line 2: anchor 'a' value contains itself"},
  };
  // Each case starts from fresh defaults, so no value carries over from one document to the next.
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected record starts from the same defaults as the decoded one, so a case spells out
    // only what its document changes.
    Config expected = kDefaultConfig;
    c.change(expected);
    Config decoded = kDefaultConfig;
    util::Error error = DecodeYaml(c.yaml, decoded);
    // Success is turned into the empty string, so that one comparison covers both outcomes and an
    // unexpected error is printed with its text.
    EXPECT_EQ(error ? error.Text() : "", c.error);
    // Compared after an error too. This is what proves that fitting values were kept after a
    // mismatch and that nothing was written after a syntax error.
    EXPECT_EQ(Show(decoded), Show(expected));
  }
}

// One value for each kind of field, decoded into the defaults; `mismatch` is the record's middle
// part ("!!str `x`") when the value does not fit.
struct ValueCase {
  // YAML text placed right after the key. It may run over several lines, as a block scalar does.
  std::string value;
  // The field as text after decoding. It is not looked at when mismatch is set, because the field
  // must then still hold its default.
  std::string expected;
  // Empty when the value must fit.
  std::string mismatch;
};

// Decodes each value under the same key and compares the one field that `field` reads out as text.
// key_path is YAML text that ends just before the value, and may begin with a line for the parent
// key. type_name is the type as the error message spells it.
void CheckField(const std::string& key_path, const std::vector<ValueCase>& cases, const std::string& type_name,
                const std::function<std::string(const Config&)>& field) {
  // What the field must still show after a value that does not fit.
  const std::string default_text = field(kDefaultConfig);
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(key_path + ": " + c.value);
    Config decoded = kDefaultConfig;
    // The added newline ends the value's line. For a block scalar it also becomes part of the
    // value, which is why the value "|\n  12" is reported as `12` followed by a newline.
    util::Error error = DecodeYaml(key_path + c.value + "\n", decoded);
    int line = key_path.find('\n') == std::string::npos ? 1 : 2;
    if (c.mismatch.empty()) {
      EXPECT_FALSE(error) << error.Text();
      EXPECT_EQ(field(decoded), c.expected);
    } else {
      // The whole message is compared, so a second record or another line number fails as well.
      EXPECT_EQ(error ? error.Text() : "", Mismatches({"line " + std::to_string(line) + ": cannot unmarshal " +
                                                       c.mismatch + " into " + type_name}));
      // A value that does not fit must not leave a partial or zero result in the field.
      EXPECT_EQ(field(decoded), default_text);
    }
  }
}

// Fractions are cut towards zero, so 9.99 gives 9 and -9.99 gives -9, and the range is checked
// after the cut: 9223372036854775807.9 fits, 9223372036854775808.0 does not. Exponents are worked
// out exactly: -92233720368547758.08e2 moves the point two places and gives the lowest int64. In
// messages, text of more than ten bytes is shown as its first seven and "...", so `2024-01-02`
// stays whole. Quoted digits are strings and do not fit.
TEST(DecodeYamlTest, IntegerValues) {
  CheckField("port: ",
             {
                 {"9100", "9100", ""},
                 {"-42", "-42", ""},
                 {"+42", "42", ""},
                 {"0", "0", ""},
                 {"0x1F", "31", ""},
                 {"0X1f", "31", ""},
                 {"-0x10", "-16", ""},
                 {"0o17", "15", ""},
                 {"0b101", "5", ""},
                 {"017", "15", ""},
                 {"08", "8", ""},  // not octal, so a decimal float
                 {"1_000", "1000", ""},
                 {"0x_ff", "255", ""},
                 {"9.99", "9", ""},
                 {"-9.99", "-9", ""},
                 {"1e3", "1000", ""},
                 {".5", "0", ""},
                 {"9223372036854775807", "9223372036854775807", ""},
                 {"-9223372036854775808", "-9223372036854775808", ""},
                 // Truncation and the range check work on the number as written, never on a double.
                 {"9007199254740993", "9007199254740993", ""},
                 {"9007199254740993.9", "9007199254740993", ""},
                 {"-9007199254740993.9", "-9007199254740993", ""},
                 {"9223372036854775807.9", "9223372036854775807", ""},
                 {"9223372036854775806.5", "9223372036854775806", ""},
                 {"-9223372036854775808.9", "-9223372036854775808", ""},
                 {"9.223372036854775807e18", "9223372036854775807", ""},
                 {"-92233720368547758.08e2", "-9223372036854775808", ""},
                 {"922337203685477580700e-2", "9223372036854775807", ""},
                 {"0.000000000000000000001e21", "1", ""},
                 {"-0.5", "0", ""},
                 {"0e999999999999999999999", "0", ""},
                 {"1e-999999999999999999999", "0", ""},
                 {"-0x8000000000000000", "-9223372036854775808", ""},
                 {"9223372036854775808.0", "", "!!float `9223372...`"},
                 {"-9223372036854775809", "", "!!float `-922337...`"},
                 {"+9223372036854775808", "", "!!float `+922337...`"},
                 {"-9223372036854775809.5", "", "!!float `-922337...`"},
                 {"9.223372036854775808e18", "", "!!float `9.22337...`"},
                 {"0x8000000000000000", "", "!!int `0x80000...`"},
                 {"~", "0", ""},
                 {"9223372036854775808", "", "!!int `9223372...`"},
                 {"18446744073709551615", "", "!!int `1844674...`"},
                 {"-1e19", "", "!!float `-1e19`"},
                 {"1e19", "", "!!float `1e19`"},
                 {"9.3e18", "", "!!float `9.3e18`"},
                 {"-1e30", "", "!!float `-1e30`"},
                 {".inf", "", "!!float `.inf`"},
                 {".nan", "", "!!float `.nan`"},
                 {"1e400", "", "!!str `1e400`"},
                 {"0x", "", "!!str `0x`"},
                 {"true", "", "!!bool `true`"},
                 {"yes", "", "!!bool `yes`"},
                 {"2024-01-02", "", "!!timestamp `2024-01-02`"},
                 {"2024-1-2T03:04:05Z", "", "!!timestamp `2024-1-...`"},
                 {"2024-02-30", "", "!!str `2024-02-30`"},
                 {"'12'", "", "!!str `12`"},
                 {"|\n  12", "", "!!str `12\n`"},
             },
             "int64", [](const Config& c) { return std::to_string(c.Port); });
}

// Text needs a unit, while a bare number counts nanoseconds: 3600 gives 3600 ns, but the quoted
// "3600" is text without a unit and is refused. 1h30m is 5400 seconds, hence 5400000000000. Bare
// numbers follow the integer rules for cutting and range, so 1.9 gives 1.
TEST(DecodeYamlTest, DurationValues) {
  CheckField("log:\n  max_age: ",
             {
                 {"168h", "604800000000000", ""},
                 {"1h30m", "5400000000000", ""},
                 {"-1.5s", "-1500000000", ""},
                 {"\"30m\"", "1800000000000", ""},
                 {"0", "0", ""},
                 {"3600", "3600", ""},
                 {"1.9", "1", ""},
                 {"1e9", "1000000000", ""},
                 {"9007199254740993.5", "9007199254740993", ""},
                 {"9223372036854775807.5", "9223372036854775807", ""},
                 {"-9223372036854775808.5", "-9223372036854775808", ""},
                 {"-9223372036854775809", "", "!!float `-922337...`"},
                 {"null", "0", ""},
                 {"7d", "", "!!str `7d`"},
                 {"\"3600\"", "", "!!str `3600`"},
                 {"on", "", "!!bool `on`"},
                 {"[1h]", "", "!!seq"},
             },
             "time.Duration", [](const Config& c) { return std::to_string(c.Logging.MaxAge.ns); });
}

// A scalar goes into a text field as it is written, whatever type it would otherwise have: yes
// does not become true, 1.5e3 is not rewritten as 1500, and the content of !!binary is not
// decoded. Quotes and escapes are still resolved. Only sequences and mappings are refused.
TEST(DecodeYamlTest, TextValues) {
  CheckField("address: ",
             {
                 {"0.0.0.0", "0.0.0.0", ""},
                 {"123", "123", ""},
                 {"1.5e3", "1.5e3", ""},
                 {"yes", "yes", ""},
                 {"2024-01-02", "2024-01-02", ""},
                 {"\"[::1]\"", "[::1]", ""},
                 {"'it''s'", "it's", ""},
                 {"\"tab\\there\"", "tab\there", ""},
                 {"|\n  two\n  lines", "two\nlines\n", ""},
                 {"!!binary aGk=", "aGk=", ""},
                 {"[a]", "", "!!seq"},
                 {"{a: 1}", "", "!!map"},
             },
             "string", [](const Config& c) { return c.Address; });
}

// Decodes into the other record type. The first case carries port and log, which belong to Config;
// they are ignored here, and the 5 under log is no mismatch because its key is unknown to
// Settings.
TEST(DecodeYamlTest, SettingsRecord) {
  struct Case {
    std::string yaml;
    // Values in the order ScrapeUri, Insecure.
    Settings expected;
    std::string error;
  };
  // A null value clears only its own field, while the null document "---" clears both. A boolean
  // takes neither a number, nor a quoted word, nor a mixed spelling such as yEs.
  const std::vector<Case> cases = {
      {"scrape_uri: http://localhost:1/x\ninsecure: true\nport: 1\nlog: 5\n", {"http://localhost:1/x", true}, ""},
      {"insecure: ~\n", {"keep", false}, ""},
      {"---\n", {"", false}, ""},
      {"insecure: 1\n", {"keep", true}, Mismatches({"line 1: cannot unmarshal !!int `1` into bool"})},
      {"insecure: \"yes\"\n", {"keep", true}, Mismatches({"line 1: cannot unmarshal !!str `yes` into bool"})},
      {"insecure: yEs\n", {"keep", true}, Mismatches({"line 1: cannot unmarshal !!str `yEs` into bool"})},
      {"[1]\n", {"keep", true}, Mismatches({"line 1: cannot unmarshal !!seq into config.Settings"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Starting values that differ from an empty record make a field left alone ("keep", true)
    // distinguishable from one that was cleared ("", false).
    Settings decoded{"keep", true};
    util::Error error = DecodeYaml(c.yaml, decoded);
    EXPECT_EQ(error ? error.Text() : "", c.error);
    EXPECT_EQ(decoded.ScrapeUri, c.expected.ScrapeUri);
    EXPECT_EQ(decoded.Insecure, c.expected.Insecure);
  }
}

// Words are accepted in lower case, capitalised or in upper case; SettingsRecord has the refused
// mixture yEs. The documents end right after the word, without a newline.
TEST(DecodeYamlTest, BooleanWordsAreTheYaml11Ones) {
  for (std::string word : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    Settings decoded;
    EXPECT_FALSE(DecodeYaml("insecure: " + word, decoded)) << word;
    EXPECT_TRUE(decoded.Insecure) << word;
  }
  for (std::string word : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    // Starts at true, so the check below passes only if the word was really written as false.
    Settings decoded{"", true};
    EXPECT_FALSE(DecodeYaml("insecure: " + word, decoded)) << word;
    EXPECT_FALSE(decoded.Insecure) << word;
  }
}

}  // namespace
}  // namespace config
