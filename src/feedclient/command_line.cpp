/*
 * Turns the arguments into an Invocation: a call for help, files to send, or the one line that a
 * command builds. ParseCommandLine first sorts the arguments into a map of options and either a
 * command or files, then checks the options against the command, and only then calls its builder.
 * That order matters, because the builders look up their required options without testing that
 * they are there. The first error ends the parse and is returned in place of the Invocation.
 */
#include "feedclient/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "feedclient/event_line.h"
#include "util/utf8.h"

namespace feedclient {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// The list an option stands in decides whether it takes a value, and so whether the next argument
// may be eaten. An option meant for a command must also stand in that command's entry in
// Commands().
constexpr std::string_view kValueOptions[] = {"socket", "kind", "name", "state", "count", "start-time"};
constexpr std::string_view kFlagOptions[] = {"help", "apply", "eventful", "errorful"};

bool Listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

util::Error UsageError(std::string_view text) { return util::Error(std::string(text)); }

util::Result<std::string> Text(const Values& values, std::string_view option) {
  const std::string& value = values.find(option)->second;
  if (!util::IsValidUtf8(value)) return UsageError("--" + std::string(option) + ": not valid UTF-8");
  return value;
}

util::Result<int64_t> Integer(const Values& values, std::string_view option) {
  const std::string& text = values.find(option)->second;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be read: 12x stops early and is refused, as are an empty text, a leading
  // plus and a number beyond int64_t. A negative number such as -3 passes here.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return UsageError("--" + std::string(option) + ": not an integer: " + text);
  }
  return value;
}

// The second parameter is unused here but has to stay, since the builders share the signature of
// Command::build.
util::Result<std::string> State(const Values& values, double) {
  static const std::map<std::string, std::string, std::less<>> kStates = {
      {"ok", "ok"}, {"soft", "soft"}, {"hard", "hard"}, {"0", "ok"}, {"1", "soft"}, {"2", "hard"}};
  // Words and digits lead to one spelling: both soft and 1 put soft into the line.
  auto state = kStates.find(values.find("state")->second);
  if (state == kStates.end()) return UsageError("--state: must be ok, soft or hard (or 0, 1, 2)");
  auto kind = Text(values, "kind");
  if (!kind.ok()) return kind.error;
  auto name = Text(values, "name");
  if (!name.ok()) return name.error;
  return StateLine(kind.value, name.value, state->second);
}

util::Result<std::string> CheckApply(const Values& values, double) {
  auto kind = Text(values, "kind");
  if (!kind.ok()) return kind.error;
  CheckApplyRun run{.kind = kind.value,
                    .apply = values.contains("apply"),
                    .eventful = values.contains("eventful"),
                    .errorful = values.contains("errorful")};
  // An optional option is looked up only when given; otherwise run.count keeps its initial value.
  if (values.contains("count")) {
    auto count = Integer(values, "count");
    if (!count.ok()) return count.error;
    run.count = count.value;
  }
  return CheckApplyLine(run);
}

util::Result<std::string> Managed(const Values& values, double) {
  auto kind = Text(values, "kind");
  if (!kind.ok()) return kind.error;
  auto count = Integer(values, "count");
  if (!count.ok()) return count.error;
  return ManagedLine(kind.value, count.value);
}

util::Result<std::string> Remove(const Values& values, double) {
  auto name = Text(values, "name");
  if (!name.ok()) return name.error;
  return RemoveLine(name.value);
}

util::Result<std::string> Graph(const Values& values, double now) {
  auto given = values.find("start-time");
  if (given == values.end()) return GraphLine(now);
  const std::string& text = given->second;
  double start_time = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start_time);
  // from_chars also reads inf and nan, which isfinite turns away; 1e9 is accepted.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(start_time)) {
    return UsageError("--start-time: not a number of seconds since the epoch: " + text);
  }
  return GraphLine(start_time);
}

struct Command {
  std::string_view name;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
  util::Result<std::string> (*build)(const Values&, double now);
};

// Built on first use and never changed, so the pointers that FindCommand hands out stay valid.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"state", {"kind", "name", "state"}, {}, State},
      {"checkapply", {"kind"}, {"apply", "eventful", "errorful", "count"}, CheckApply},
      {"managed", {"kind", "count"}, {}, Managed},
      {"remove", {"name"}, {}, Remove},
      {"graph", {}, {"start-time"}, Graph},
  };
  return commands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Every option given must belong to the command (or be one of all commands'), and every required one be given.
util::Error CheckOptions(const Values& values, const Command* command) {
  std::string_view where = command ? command->name : "without a command";
  for (const auto& [name, value] : values) {
    bool everywhere = name == "socket" || name == "help";
    if (!everywhere && !(command && (Listed(command->required, name) || Listed(command->optional, name)))) {
      // Reads, for example, "--count is not an option of state" or "--kind is not an option
      // without a command".
      return UsageError("--" + name + " is not an option " + (command ? "of " : "") + std::string(where));
    }
  }
  if (command) {
    for (std::string_view name : command->required) {
      if (!values.contains(name)) return UsageError(std::string(where) + ": --" + std::string(name) + " is missing");
    }
  }
  return {};
}

}  // namespace

util::Result<Invocation> ParseCommandLine(std::span<const std::string> args, double now) {
  Values values;
  const Command* command = nullptr;
  Invocation invocation;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // A lone "-" does not start with "--" and so is taken as a file.
    if (options_ended || !arg.starts_with("--")) {
      // Only the first plain argument, and only before "--", can name a command. A file called
      // state is therefore given as ./state or after "--"; once a file has been taken, a later
      // state is a file too.
      if (!command && invocation.files.empty() && !options_ended) {
        command = FindCommand(arg);
        if (command) continue;
      }
      if (command) return UsageError(std::string(command->name) + " takes no file: " + arg);
      invocation.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Cut at the first equals sign: --name=a=b gives the value a=b, and --name= an empty one that
    // still counts as given.
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (Listed(kValueOptions, name)) {
      if (!value) {
        if (i + 1 == args.size()) return UsageError("--" + name + " needs a value");
        // The next argument is taken as it stands, even one that starts with dashes, so --count -3
        // and --name --x both get their value.
        value = args[++i];
      }
    } else if (!Listed(kFlagOptions, name)) {
      return UsageError("unknown option --" + name);
    } else if (value) {
      return UsageError("--" + name + " takes no value");
    }
    // Flags are stored with an empty value, as only their presence is looked at. emplace does not
    // overwrite, which is how a repeated option shows.
    if (!values.emplace(name, value.value_or("")).second) return UsageError("--" + name + " is given twice");
  }
  // Comes before CheckOptions, so that --help works while required options are missing; unknown
  // and repeated options have already failed above.
  if (values.contains("help")) {
    invocation.help = true;
    return invocation;
  }
  if (util::Error error = CheckOptions(values, command)) return error;
  // Without the option, socket_path keeps what Invocation starts with.
  if (auto socket = values.find("socket"); socket != values.end()) invocation.socket_path = socket->second;
  if (command) {
    auto line = command->build(values, now);
    if (!line.ok()) return line.error;
    invocation.line = line.value;
  }
  return invocation;
}

// The text is a format string: {} takes the default socket path, and a literal brace added to it
// would have to be doubled.
std::string Usage() {
  return fmt::format(R"(usage: zelq-feed [--socket PATH] [FILE...]
       zelq-feed [--socket PATH] COMMAND [OPTIONS]

Sends live-feed lines to zelq_exporter's socket: the lines of each FILE (none or "-": standard
input), or the one line that a command builds. Then waits for the service's answer, writes each
refused line's error on standard error, and exits 0 when every line was applied, 1 when a line was
refused, 2 when nothing could be delivered.

Commands:
  state --kind KIND --name NAME --state ok|soft|hard
  checkapply --kind KIND [--apply] [--eventful] [--errorful] [--count N]
  managed --kind KIND --count N
  remove --name NAME
  graph [--start-time SECONDS]        (default: now)

Options:
  --socket PATH   the service's live-feed socket (default {})
  --help          this text
)",
                     kDefaultSocketPath);
}

}  // namespace feedclient
