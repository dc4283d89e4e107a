/*
 * Produces shell completion in two halves: scripts that the shell loads, and the candidate list
 * those scripts fetch by running the program with --completion-bash. The list is not narrowed to
 * what has been typed; compgen in the script does that.
 */
#include "cli/completion.h"

namespace cli {
namespace {

// The result points into `words`, or is null when neither of the last two words begins with "--".
const std::string* DecidingWord(const std::vector<std::string>& words) {
  if (!words.empty() && words.back().starts_with("--")) return &words.back();
  if (words.size() >= 2 && words[words.size() - 2].starts_with("--")) return &words[words.size() - 2];
  return nullptr;
}

}  // namespace

std::string CompletionCandidates(const std::vector<std::string>& words, std::span<const Flag> flags) {
  const std::string* deciding = DecidingWord(words);
  // After a complete name such as "--config" the next word may be its value, so no options are
  // offered. A bare "--" names no option and lists them.
  if (deciding == nullptr || FindLong(flags, std::string_view(*deciding).substr(2)) != nullptr) return "";
  std::string candidates;
  for (const Flag& flag : flags) {
    if (flag.hidden) continue;
    if (!candidates.empty()) candidates += '\n';
    candidates += "--" + std::string(flag.long_name);
  }
  return candidates;
}

std::string BashCompletionScript(std::string_view app_name) {
  const std::string app(app_name);
  const std::string function = "_" + app + "_bash_autocomplete";
  // The program logs on standard error before it answers; that must not reach the terminal.
  return function +
         "() {\n"
         "    local cur opts\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    opts=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:$COMP_CWORD}\" 2>/dev/null)\n"
         "    COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n"
         "complete -F " +
         function + " " + app + "\n";
}

std::string ZshCompletionScript(std::string_view app_name) {
  // compinit looks for "#compdef" on the first line, so nothing may precede it.
  return "#compdef " + std::string(app_name) +
         "\n"
         "autoload -U compinit && compinit\n"
         "autoload -U bashcompinit && bashcompinit\n"
         "\n" +
         BashCompletionScript(app_name);
}

}  // namespace cli
