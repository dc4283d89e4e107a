/*
 * Compares the texts generated from a table of options: the help, the manual page, the completion
 * candidates and the completion scripts. Each renderer is called directly with ServiceFlags() or a
 * small table made up for the test, so no command line is parsed here. Most expectations are exact
 * strings, so a change to an option's name, default or description shows up in them. The wrapping
 * test instead reads the help back and rebuilds the descriptions, which lets it cover many widths.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/completion.h"
#include "cli/flags.h"
#include "cli/help.h"
#include "cli/man_page.h"
#include "support/expected_help.h"

namespace cli {
namespace {

using testing_support::kHelpAt100;
using testing_support::kHelpAt80;

TEST(HelpTest, ServiceHelpAtEightyColumns) { EXPECT_EQ(RenderHelp("zelq_exporter", ServiceFlags(), 80), kHelpAt80); }

TEST(HelpTest, ServiceHelpAtOneHundredColumnsKeepsDescriptionsOnOneLine) {
  // The same help under another application name differs only in the usage line.
  const std::string expected = kHelpAt100;
  EXPECT_EQ(RenderHelp("other", ServiceFlags(), 100),
            "usage: other [<flags>]\n" + expected.substr(expected.find('\n') + 1));
}

// At any width the descriptions keep their words in order, break only at blanks and stay within
// the width unless a single word is wider.
TEST(HelpTest, DescriptionsWrapWithinAnyWidth) {
  // The column where descriptions start for the service's options. It follows from their names and
  // defaults, so changing those can move it.
  const size_t indent = 32;
  for (int width : {-10, 0, 20, 33, 40, 48, 60, 79, 81, 200}) {
    std::istringstream help(RenderHelp("zelq_exporter", ServiceFlags(), width));
    std::string line;
    // Skips the usage line, the blank line after it and "Flags:".
    for (int skip = 0; skip < 3; skip++) std::getline(help, line);
    std::vector<std::string> descriptions;
    while (std::getline(help, line) && !line.empty()) {
      // A row with an option starts left of the description column, a continuation line starts at
      // it. A line of blanks gives npos and so counts as a continuation.
      bool row = line.find_first_not_of(' ') < indent;
      // Two blanks separate the columns. If something else stands there, the option column has run
      // past its place and the description begins on the next line, so an empty entry is opened
      // for it.
      if (row && line.substr(indent - 2, 2) != "  ") {
        descriptions.emplace_back();  // an option column too long to share its line
        continue;
      }
      std::string text = line.size() > indent ? line.substr(indent) : "";
      if (row) {
        descriptions.push_back(text);
      } else {
        ASSERT_FALSE(descriptions.empty());
        std::string& current = descriptions.back();
        // An entry opened by an overlong option is still empty, so its first piece is added
        // without a blank in front.
        current += current.empty() ? text : " " + text;
      }
      // Text without a blank is a single word that cannot be broken, so it may pass the width.
      // This is what lets the test hold at widths such as -10 or 20, where no description fits.
      if (text.find(' ') != std::string::npos) {
        EXPECT_LE(static_cast<int>(line.size()), width) << "width " << width << ": " << line;
      }
    }
    std::vector<std::string> expected;
    for (const Flag& flag : ServiceFlags()) {
      if (!flag.hidden) expected.emplace_back(flag.help);
    }
    EXPECT_EQ(descriptions, expected) << "width " << width;
  }
}

// The quoted default makes "--greeting" the widest option that still shares its line: 2 blanks of
// margin, 23 characters and a gap of 2 put the descriptions at column 27. The longer option does
// not widen the column but moves its own description down a line. An option without a default
// shows its name in capitals as the value.
TEST(HelpTest, LayoutFollowsTheOptionSet) {
  // No short names (so no indent for them), a hidden option, a quoted default and a long column.
  const Flag flags[] = {
      {FlagId::kInsecure, "verbose", '\0', FlagKind::kSwitch, "", "Be loud.", false},
      {FlagId::kHelpMan, "secret", '\0', FlagKind::kSwitch, "", "Never shown.", true},
      {FlagId::kConfig, "greeting", '\0', FlagKind::kText, "say \"hi\"", "What to say.", false},
      {FlagId::kScrapeUri, "a_really_long_option_name", '\0', FlagKind::kText, "", "Long one.", false},
      {FlagId::kRateLimitInterval, "wait", '\0', FlagKind::kDuration, "", "", false},
  };
  EXPECT_EQ(RenderHelp("app", flags, 80),
            "usage: app [<flags>]\n"
            "\n"
            "Flags:\n"
            "  --verbose                Be loud.\n"
            "  --greeting=\"say \\\"hi\\\"\"  What to say.\n"
            "  --a_really_long_option_name=A_REALLY_LONG_OPTION_NAME  \n"
            "                           Long one.\n"
            "  --wait=WAIT              \n"
            "\n");
}

// Hyphens are written as "\-" in names, defaults and descriptions alike. Text defaults are quoted,
// while the duration and the number stand bare. Hidden options get no entry, even though the text
// of --help mentions two of them.
TEST(ManPageTest, ListsVisibleOptionsInTroff) {
  EXPECT_EQ(RenderManPage("zelq_exporter", ServiceFlags()),
            ".TH zelq_exporter 1 \"\" \"\"\n"
            ".SH \"NAME\"\n"
            "zelq_exporter\n"
            ".SH \"SYNOPSIS\"\n"
            "\\fBzelq_exporter [<flags>]\\fR\n"
            ".SH \"DESCRIPTION\"\n"
            ".SH \"OPTIONS\"\n"
            ".TP\n"
            "\\fB\\-h, \\-\\-help\\fR\n"
            "Show context\\-sensitive help (also try \\-\\-help\\-long and \\-\\-help\\-man).\n"
            ".TP\n"
            "\\fB\\-s, \\-\\-scrape_uri=SCRAPE_URI\\fR\n"
            "Scrape URI\n"
            ".TP\n"
            "\\fB\\-\\-insecure\\fR\n"
            "Ignore server certificate if using https, Default: false.\n"
            ".TP\n"
            "\\fB\\-c, \\-\\-config=\"/etc/vyo\\-exporter/zelq\\-exporter.yaml\"\\fR\n"
            "Configuration file\n"
            ".TP\n"
            "\\fB\\-\\-rate_limit_interval=1s\\fR\n"
            "rate limit interval\n"
            ".TP\n"
            "\\fB\\-\\-rate_limit_size=100\\fR\n"
            "rate limit size\n"
            ".TP\n"
            "\\fB\\-\\-use_ratelimit\\fR\n"
            "use rate limit\n");
}

// A dot at the start of a line would make troff take it as a request, so "\&", which prints
// nothing, goes in front.
TEST(ManPageTest, EscapesTroffControlCharacters) {
  const Flag flags[] = {{FlagId::kConfig, "path", '\0', FlagKind::kText, "C:\\x", ".starts with a dot", false}};
  std::string page = RenderManPage(".app", flags);
  EXPECT_TRUE(page.starts_with(".TH \\&.app 1")) << page;
  // The default C:\x is first quoted, which doubles its backslash, and then each backslash becomes
  // "\e", giving C:\e\ex.
  EXPECT_NE(page.find("\\fB\\-\\-path=\"C:\\e\\ex\"\\fR\n\\&.starts with a dot\n"), std::string::npos) << page;
}

TEST(CompletionTest, CandidatesDependOnTheDecidingWord) {
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit";
  struct Case {
    std::vector<std::string> words;
    std::string candidates;
  };
  // The list is not narrowed to what was typed: "--con" gives every visible option. A complete
  // option name gives nothing. When the last word is empty the one before it decides, so "--con"
  // and "--config" followed by "" differ.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--con"}, all},
      {{"--"}, all},
      {{"--config"}, ""},
      {{"--help-man"}, ""},  // hidden options count as names too
      {{"--config=x"}, all},
      {{"--con", ""}, all},
      {{"--config", ""}, ""},
      {{"--config", "x"}, ""},
      {{"-c", "x"}, ""},
      {{"x", "y"}, ""},
      {{"--insecure", "--sc"}, all},
  };
  for (const Case& c : cases) {
    // The brackets keep empty words visible in a failure message.
    std::string words;
    for (const std::string& word : c.words) words += "[" + word + "]";
    EXPECT_EQ(CompletionCandidates(c.words, ServiceFlags()), c.candidates) << words;
  }
}

TEST(CompletionTest, ScriptsNameTheApplication) {
  std::string bash = BashCompletionScript("other");
  EXPECT_TRUE(bash.starts_with("_other_bash_autocomplete() {\n")) << bash;
  EXPECT_TRUE(bash.ends_with("\ncomplete -F _other_bash_autocomplete other\n")) << bash;
  EXPECT_NE(bash.find("--completion-bash"), std::string::npos);
  // The zsh script is the bash one behind a header, since bashcompinit gives zsh the "complete"
  // command that the script ends with. "#compdef" has to be the very first line for zsh to
  // recognise it.
  EXPECT_EQ(ZshCompletionScript("other"),
            "#compdef other\n"
            "autoload -U compinit && compinit\n"
            "autoload -U bashcompinit && bashcompinit\n"
            "\n" +
                bash);
}

}  // namespace
}  // namespace cli
