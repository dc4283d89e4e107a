#pragma once

// The command-line options of the service, in declaration order, and the forms in which the
// help and the manual page write them.

#include <span>
#include <string>
#include <string_view>

namespace cli {

enum class FlagKind { kSwitch, kText, kDuration, kInteger };

enum class FlagId {
  kHelp,
  kHelpLong,
  kHelpMan,
  kCompletionBash,
  kCompletionScriptBash,
  kCompletionScriptZsh,
  kScrapeUri,
  kInsecure,
  kConfig,
  kRateLimitInterval,
  kRateLimitSize,
  kUseRatelimit,
};

struct Flag {
  FlagId id;
  std::string_view long_name;
  char short_name;  // '\0' when the option has none
  FlagKind kind;
  std::string_view default_value;  // as written on the command line; empty when there is none
  std::string_view help;
  bool hidden;

  bool TakesValue() const { return kind != FlagKind::kSwitch; }
};

// Every option of the service, in declaration order: the parser's own first, then the service's.
std::span<const Flag> ServiceFlags();

const Flag* FindLong(std::span<const Flag> flags, std::string_view name);
const Flag* FindShort(std::span<const Flag> flags, char name);

// "-c, --config=\"/etc/x.yaml\"" or "--insecure": the option as the help and the manual page show it.
std::string OptionSyntax(const Flag& flag);

}  // namespace cli
