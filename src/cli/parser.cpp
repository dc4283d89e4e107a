/*
 * Turns the arguments into option values in three stages: ReadArguments gathers the named options,
 * StoreValues converts them over the defaults, and ParseArguments decides what to print or return.
 * The first two stages print nothing and keep their first problem beside what they had gathered so
 * far, because some requests outrank an error. The order of precedence is bash completion, other
 * hidden outputs, a syntax problem, help, and last a conversion failure or repetition.
 */
#include "cli/parser.h"

#include <algorithm>
#include <set>

#include "cli/argument_reader.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/man_page.h"
#include "cli/number.h"

namespace cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// An option named on the command line, with its value not yet converted.
struct Collected {
  // Never null in a collected item: ReadArguments stops at an unknown option before adding it, and
  // Store and WasCollected rely on this.
  const Flag* flag = nullptr;
  std::string value;  // for options that take one
  bool on = true;     // for switches
  std::vector<std::string> following_words;  // for --completion-bash: the words after it
};

struct Reading {
  std::vector<Collected> collected;
  util::Error problem;  // the syntax problem that stopped the reading
};

struct Stored {
  OptionValues values;
  bool completion_bash = false;
  util::Error problem;  // the conversion failure or repetition that stopped the storing
};

// Looks a long option up; "no-" before a switch's name names it switched off.
const Flag* MatchLong(std::string_view name, bool& on) {
  std::span<const Flag> flags = ServiceFlags();
  on = true;
  // The full name is tried first, so an option whose own name begins with "no-" is still found.
  if (const Flag* flag = FindLong(flags, name)) return flag;
  if (!name.starts_with("no-")) return nullptr;
  const Flag* negated = FindLong(flags, name.substr(3));
  // Negation is for switches: "--no-insecure" turns one off, while "no-" before an option that
  // takes a value makes an unknown flag.
  if (negated == nullptr || negated->TakesValue()) return nullptr;
  on = false;
  return negated;
}

// Collects options until the end or the first problem. The options before a problem stay in the
// result, so that ParseArguments can still answer a hidden option that precedes it.
Reading ReadArguments(std::vector<std::string> arguments) {
  ArgumentReader reader(std::move(arguments), ServiceFlags());
  Reading reading;
  auto stop = [&reading](util::Error problem) {
    reading.problem = std::move(problem);
    return std::move(reading);
  };
  while (true) {
    util::Result<Token> token = reader.Next();
    if (!token.ok()) return stop(token.error);
    if (token.value.kind == Token::Kind::kEnd) return reading;
    if (token.value.kind == Token::Kind::kPositional) return stop(util::Error("unexpected " + token.value.text));

    Collected item;
    std::string written;
    if (token.value.kind == Token::Kind::kLong) {
      written = "--" + token.value.text;
      item.flag = MatchLong(token.value.text, item.on);
      if (item.flag == nullptr) return stop(util::Error("unknown long flag '" + written + "'"));
    } else {
      written = "-" + token.value.text;
      item.flag = token.value.text.size() == 1 ? FindShort(ServiceFlags(), token.value.text[0]) : nullptr;
      if (item.flag == nullptr) return stop(util::Error("unknown short flag '" + written + "'"));
    }

    if (!item.flag->TakesValue()) {
      if (item.flag->id == FlagId::kCompletionBash) item.following_words = reader.Remaining();
      // Collected before the check for a leftover value, so a hidden switch with a value attached
      // can still produce its output.
      reading.collected.push_back(std::move(item));
      // A value attached to a switch is left over as a positional argument.
      if (token.value.attached_value) return stop(util::Error("unexpected " + *token.value.attached_value));
      continue;
    }
    if (token.value.attached_value) {
      item.value = std::move(*token.value.attached_value);
    } else {
      util::Result<Token> next = reader.Next();
      if (!next.ok()) return stop(next.error);
      // Another option or the end of the arguments cannot serve as the value; the option is then
      // left out of the list.
      if (next.value.kind != Token::Kind::kPositional) {
        return stop(util::Error("expected argument for flag '" + written + "'"));
      }
      item.value = std::move(next.value.text);
    }
    reading.collected.push_back(std::move(item));
  }
}

// Converts one option and writes it to its field; on a failed conversion the field keeps its
// earlier value.
util::Error Store(const Collected& item, Stored& stored) {
  OptionValues& values = stored.values;
  switch (item.flag->id) {
    case FlagId::kScrapeUri: values.scrape_uri = item.value; break;
    case FlagId::kInsecure: values.insecure = item.on; break;
    case FlagId::kConfig: values.config = item.value; break;
    case FlagId::kUseRatelimit: values.use_ratelimit = item.on; break;
    case FlagId::kCompletionBash: stored.completion_bash = item.on; break;
    case FlagId::kRateLimitInterval: {
      util::Result<util::Duration> interval = util::ParseDuration(item.value);
      if (!interval.ok()) return interval.error;
      values.rate_limit_interval = interval.value;
      break;
    }
    case FlagId::kRateLimitSize: {
      util::Result<int64_t> size = ParseTruncatedInteger(item.value);
      if (!size.ok()) return size.error;
      values.rate_limit_size = size.value;
      break;
    }
    // Help and the other hidden options act on being named, whatever their value.
    case FlagId::kHelp:
    case FlagId::kHelpLong:
    case FlagId::kHelpMan:
    case FlagId::kCompletionScriptBash:
    case FlagId::kCompletionScriptZsh: break;
  }
  return {};
}

bool WasCollected(const Reading& reading, FlagId id) {
  return std::any_of(reading.collected.begin(), reading.collected.end(),
                     [id](const Collected& item) { return item.flag->id == id; });
}

Stored StoreValues(const Reading& reading) {
  Stored stored;
  // Once help is named, every path through ParseArguments ends with an exit status, so the option
  // values and their defaults go unused.
  if (!WasCollected(reading, FlagId::kHelp)) {
    for (const Flag& flag : ServiceFlags()) {
      if (!flag.default_value.empty() && !WasCollected(reading, flag.id)) {
        // Defaults are written as the command line would give them, so they always convert.
        util::IgnoreError(Store(Collected{&flag, std::string(flag.default_value), true, {}}, stored));
      }
    }
  }
  std::set<FlagId> seen;
  for (const Collected& item : reading.collected) {
    // The id is compared, not the spelling, so "--insecure --no-insecure" is a repetition. The
    // first value stays stored and later options are not looked at.
    if (!seen.insert(item.flag->id).second) {
      stored.problem = util::Error("flag '" + std::string(item.flag->long_name) + "' cannot be repeated");
      break;
    }
    if (util::Error error = Store(item, stored)) {
      stored.problem = error;
      break;
    }
  }
  return stored;
}

// The output of a hidden option other than --completion-bash.
std::string HiddenOutput(FlagId id, std::string_view app_name, const Console& console) {
  switch (id) {
    case FlagId::kHelpLong: return RenderHelp(app_name, ServiceFlags(), console.out_width);
    case FlagId::kHelpMan: return RenderManPage(app_name, ServiceFlags());
    case FlagId::kCompletionScriptBash: return BashCompletionScript(app_name);
    case FlagId::kCompletionScriptZsh: return ZshCompletionScript(app_name);
    default: return "";
  }
}

ParseOutcome Exit(int status) { return ParseOutcome{status, {}}; }

ParseOutcome ReportError(std::string_view app_name, const util::Error& problem, const Console& console) {
  console.err << app_name << ": error: " << problem.Text() << ", try --help\n";
  return Exit(kExitFailure);
}

}  // namespace

// Drops trailing slashes before taking the last element: "/usr/bin/app/" gives "app", "//" gives
// "/" and an empty path gives ".".
std::string ApplicationName(std::string_view program_path) {
  if (program_path.empty()) return ".";
  size_t end = program_path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = program_path.substr(0, end + 1);
  // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
  // text.
  return std::string(trimmed.substr(trimmed.find_last_of('/') + 1));
}

ParseOutcome ParseArguments(std::string_view app_name, std::vector<std::string> arguments, const Console& console) {
  Reading reading = ReadArguments(std::move(arguments));
  Stored stored = StoreValues(reading);

  // A conversion failure or repetition before the option leaves this unset, whereas a syntax
  // problem after it does not.
  if (stored.completion_bash) {
    auto item = std::find_if(reading.collected.begin(), reading.collected.end(),
                             [](const Collected& c) { return c.flag->id == FlagId::kCompletionBash; });
    console.out << CompletionCandidates(item->following_words, ServiceFlags());
    return Exit(kExitSuccess);
  }
  // The first hidden option named decides the output. --completion-bash is passed over because it
  // was settled above: when negated or not stored, it asks for nothing.
  for (const Collected& item : reading.collected) {
    if (item.flag->hidden && item.flag->id != FlagId::kCompletionBash) {
      console.out << HiddenOutput(item.flag->id, app_name, console);
      return Exit(kExitSuccess);
    }
  }
  if (reading.problem) return ReportError(app_name, reading.problem, console);
  if (WasCollected(reading, FlagId::kHelp)) {
    console.err << RenderHelp(app_name, ServiceFlags(), console.err_width);
    return Exit(kExitSuccess);
  }
  // Checked after help, so that help is shown even beside a value that does not convert.
  if (stored.problem) return ReportError(app_name, stored.problem, console);
  return ParseOutcome{std::nullopt, std::move(stored.values)};
}

}  // namespace cli
