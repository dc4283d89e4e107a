#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace cli {

// The completions for the words typed so far, one per line without a final line end: every
// visible long option, unless the deciding word (the last word, or else the one before it, that
// begins with "--") is missing or already names an option.
std::string CompletionCandidates(const std::vector<std::string>& words, std::span<const Flag> flags);

// A bash script that completes the application's options by asking the program itself.
std::string BashCompletionScript(std::string_view app_name);

// The bash script wrapped for zsh's bash-completion compatibility.
std::string ZshCompletionScript(std::string_view app_name);

}  // namespace cli
