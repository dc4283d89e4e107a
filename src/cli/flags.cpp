/*
 * Holds the service's option table and the lookups and help text built on it. The argument reader
 * and the completion code receive the table as a span and search it from front to back. Both
 * lookups return pointers into the caller's table, which must outlive them.
 */
#include "cli/flags.h"

#include <cctype>

#include "util/gotext.h"

namespace cli {
namespace {

// Table order is also the order of completion candidates. A '\0' short name means there is none,
// and hidden entries are left out of the candidates but are still found by name.
constexpr Flag kServiceFlags[] = {
    {FlagId::kHelp, "help", 'h', FlagKind::kSwitch, "",
     "Show context-sensitive help (also try --help-long and --help-man).", false},
    {FlagId::kHelpLong, "help-long", '\0', FlagKind::kSwitch, "", "Generate long help.", true},
    {FlagId::kHelpMan, "help-man", '\0', FlagKind::kSwitch, "", "Generate a man page.", true},
    {FlagId::kCompletionBash, "completion-bash", '\0', FlagKind::kSwitch, "",
     "Output possible completions for the given args.", true},
    {FlagId::kCompletionScriptBash, "completion-script-bash", '\0', FlagKind::kSwitch, "",
     "Generate completion script for bash.", true},
    {FlagId::kCompletionScriptZsh, "completion-script-zsh", '\0', FlagKind::kSwitch, "",
     "Generate completion script for ZSH.", true},
    {FlagId::kScrapeUri, "scrape_uri", 's', FlagKind::kText, "", "Scrape URI", false},
    {FlagId::kInsecure, "insecure", '\0', FlagKind::kSwitch, "",
     "Ignore server certificate if using https, Default: false.", false},
    {FlagId::kConfig, "config", 'c', FlagKind::kText, "/etc/vyo-exporter/zelq-exporter.yaml", "Configuration file",
     false},
    {FlagId::kRateLimitInterval, "rate_limit_interval", '\0', FlagKind::kDuration, "1s", "rate limit interval", false},
    {FlagId::kRateLimitSize, "rate_limit_size", '\0', FlagKind::kInteger, "100", "rate limit size", false},
    {FlagId::kUseRatelimit, "use_ratelimit", '\0', FlagKind::kSwitch, "", "use rate limit", false},
};

// The value shown after "=": without a default, the name in capitals (scrape_uri gives
// SCRAPE_URI); otherwise the default, quoted for text but bare for other kinds (rate_limit_size
// gives 100).
std::string Placeholder(const Flag& flag) {
  if (flag.default_value.empty()) {
    std::string upper(flag.long_name);
    // toupper is undefined for negative values, which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
  if (flag.kind == FlagKind::kText) return util::Quote(flag.default_value);
  return std::string(flag.default_value);
}

}  // namespace

std::span<const Flag> ServiceFlags() { return kServiceFlags; }

const Flag* FindLong(std::span<const Flag> flags, std::string_view name) {
  for (const Flag& flag : flags) {
    // Names match exactly, with no abbreviations and no folding of case.
    if (flag.long_name == name) return &flag;
  }
  return nullptr;
}

const Flag* FindShort(std::span<const Flag> flags, char name) {
  // Without this check a NUL byte typed as an option would match the first flag that has no short
  // name.
  if (name == '\0') return nullptr;
  for (const Flag& flag : flags) {
    if (flag.short_name == name) return &flag;
  }
  return nullptr;
}

// For scrape_uri the text begins "-s, --scrape_uri"; flags without a short name start directly at
// "--".
std::string OptionSyntax(const Flag& flag) {
  std::string text;
  if (flag.short_name != '\0') {
    text += '-';
    text += flag.short_name;
    text += ", ";
  }
  text += "--";
  text += flag.long_name;
  if (flag.TakesValue()) {
    text += '=';
    text += Placeholder(flag);
  }
  return text;
}

}  // namespace cli
