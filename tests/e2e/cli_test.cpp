// The command line as an operator sees it: help, generated outputs, error lines and exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "support/expected_help.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Logged to standard error before any other output, so expected error texts start with it. The
// message itself ends in a backslash and an n inside the quotes; the real line break follows the
// closing quote.
const std::string kVersionLine = "level=info msg=\"zelq_exporter version: 1.0.0\\n\"\n";

// The list as the program prints it, with no newline after the last option.
const std::string kAllOptions =
    "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit";

// Runs the binary (or a link to it) with COLUMNS set to a value that is no integer unless given.
ProcessResult RunCli(const std::vector<std::string>& arguments, const std::string& columns = "",
                     const std::string& program = ZELQ_EXPORTER_BINARY) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Setting COLUMNS in each run keeps the help layout independent of the terminal the tests run
  // in. The empty value gives the 80-column layout.
  return RunToEnd(argv, {{"COLUMNS", columns}});
}

// Names a command line in failure messages. Each argument is cut to 80 characters, so that a long
// one does not bury the rest.
std::string Describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument.substr(0, 80) + "]";
  return text;
}

// The full standard error of a refused command line. `app` is the name the program was started
// under, which differs when it runs through a link.
std::string ErrorLine(const std::string& message, const std::string& app = "zelq_exporter") {
  return kVersionLine + app + ": error: " + message + ", try --help\n";
}

TEST(CommandLine, ProblemsEndWithAnErrorLineAndStatusOne) {
  TempDir dir;
  // The path is put together by hand because the file's own content has to name it before Write
  // can return it.
  const std::string self = (dir.path() / "self").string();
  dir.Write("self", "--insecure\n@" + self + "\n");
  // 65536 characters, the shortest line that is refused.
  // ArgumentLinesJustShorterThanTheLimitAreRead covers 65535.
  const std::string long_line = dir.Write("long", std::string(64 * 1024, 'x') + "\n").string();
  // The literal is split after \x7f because the E that follows is a hex digit and would be read as
  // part of the escape. The length is given because the content holds zero bytes. The first line,
  // eight bytes up to the newline, is the first argument.
  const std::string binary = dir.Write("binary", std::string("\x7f"
                                                             "ELF\x02\x01\x00\x00\n\xff\xfe",
                                                             12))
                                 .string();
  // A path that is not created, so opening it fails.
  const std::string missing = (dir.path() / "missing").string();
  const std::string folder = dir.path().string();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // An unknown flag is refused even beside --help, in either order. The -5 after --rate_limit_size
  // is not accepted as its value, hence the missing argument. The short and long form of one flag
  // count together as a repeat. The last message is 11 bytes of "unexpected " and 8 of the file's
  // first line, 19 in all, zero bytes included.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--version"}, "unknown long flag '--version'"},
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"--insecure=true"}, "unexpected true"},
      {{"--", "x"}, "unexpected x"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"-c", "a.yaml", "-c", "b.yaml"}, "flag 'config' cannot be repeated"},
      {{"-c", "a.yaml", "--config=b.yaml"}, "flag 'config' cannot be repeated"},
      {{"--rate_limit_interval=5"}, "time: missing unit in duration \"5\""},
      {{"--rate_limit_size=abc"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@" + missing},
       "failed to open arguments file \"" + missing + "\": open " + missing + ": no such file or directory"},
      {{"@" + folder}, "failed to read arguments from \"" + folder + "\": read " + folder + ": is a directory"},
      {{"@" + long_line}, "failed to read arguments from \"" + long_line + "\": line too long (64 KiB or more)"},
      {{"@" + self}, "failed to read arguments from \"" + self + "\": arguments files nested more than 10 deep"},
      {{"@" + binary},
       std::string("unexpected \x7f"
                   "ELF\x02\x01\x00\x00",
                   19)},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunCli(c.arguments);
    EXPECT_EQ(result.exit_status, 1) << Describe(c.arguments);
    EXPECT_EQ(result.err, ErrorLine(c.message)) << Describe(c.arguments);
    // Problems go to standard error only, so output piped elsewhere stays empty.
    EXPECT_EQ(result.out, "") << Describe(c.arguments);
  }
}

TEST(CommandLine, EndlessOrHugeArgumentsFilesEndWithTheirErrorInBoundedMemory) {
  TempDir dir;
  std::string large_content;
  while (large_content.size() <= 1024 * 1024) large_content += "--insecure\n";
  // Just over 1 MiB made of short lines, so that the limit on the file's size is met and not the
  // one on a line's length.
  const std::string large = dir.Write("large", large_content).string();
  // Begins with the quote that closes the file name in the message.
  const std::string too_large = "\": file too large (more than 1 MiB)";
  struct Case {
    // The whole command, program included, because one case runs a shell.
    std::vector<std::string> argv;
    std::string message;
  };
  // /dev/zero has no newline, so its first line grows too long, whereas random bytes contain
  // newlines often enough that the total size is reached first. In the shell case $0 is the
  // argument after the script, the path of the binary.
  const std::vector<Case> cases = {
      {{ZELQ_EXPORTER_BINARY, "@/dev/zero"},
       "failed to read arguments from \"/dev/zero\": line too long (64 KiB or more)"},
      {{ZELQ_EXPORTER_BINARY, "@/dev/urandom"}, "failed to read arguments from \"/dev/urandom" + too_large},
      {{ZELQ_EXPORTER_BINARY, "@" + large}, "failed to read arguments from \"" + large + too_large},
      // A pipe that never ends, one empty argument per byte.
      {{"/bin/sh", "-c", "yes '' | \"$0\" @/dev/stdin", ZELQ_EXPORTER_BINARY},
       "failed to read arguments from \"/dev/stdin" + too_large},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunToEnd(c.argv);
    EXPECT_EQ(result.exit_status, 1) << Describe(c.argv);
    EXPECT_EQ(result.err, ErrorLine(c.message)) << Describe(c.argv);
  }
  // The largest of the processes waited for, in KiB.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // 256 MiB. The figure is a maximum over the children waited for so far, so those of earlier
  // tests in the same process count too.
  EXPECT_LT(usage.ru_maxrss, 256 * 1024);
}

TEST(CommandLine, ArgumentLinesJustShorterThanTheLimitAreRead) {
  TempDir dir;
  // 65535 characters, one below the refused length.
  const std::string line(64 * 1024 - 1, 'x');
  const std::string args = dir.Write("args", "--help\n" + line + "\n").string();
  ProcessResult result = RunCli({"@" + args});
  EXPECT_EQ(result.exit_status, 1);
  // The message repeats the line in full, which shows that it was read whole and reached the
  // parser as one argument.
  EXPECT_EQ(result.err, ErrorLine("unexpected " + line));
}

// --help writes to standard error and --help-long to standard output; given both, only the latter
// prints. A bad value does not stop --help, and an unknown flag does not stop --help-long.
// --completion-bash lists the options without narrowing them to the typed "--con", and prints
// nothing where a value for --config is due.
TEST(CommandLine, HelpAndGeneratedOutputsEndWithStatusZero) {
  struct Case {
    std::vector<std::string> arguments;
    // Value of COLUMNS; empty for the 80-column layout.
    std::string columns;
    std::string err;  // after the version line
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "", kHelpAt80, ""},
      {{"-h"}, "", kHelpAt80, ""},
      {{"--help", "--rate_limit_size=abc"}, "", kHelpAt80, ""},
      {{"--help"}, "100", kHelpAt100, ""},
      {{"--help-long"}, "", "", kHelpAt80},
      {{"--help-long"}, "100", "", kHelpAt100},
      {{"--help", "--help-long"}, "", "", kHelpAt80},
      {{"--help-long", "--bogus"}, "", "", kHelpAt80},
      {{"--completion-bash", "--con"}, "", "", kAllOptions},
      {{"--completion-bash", "--config"}, "", "", ""},
      {{"--completion-bash"}, "", "", ""},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunCli(c.arguments, c.columns);
    EXPECT_EQ(result.exit_status, 0) << Describe(c.arguments) << " COLUMNS=" << c.columns;
    EXPECT_EQ(result.err, kVersionLine + c.err) << Describe(c.arguments) << " COLUMNS=" << c.columns;
    EXPECT_EQ(result.out, c.out) << Describe(c.arguments) << " COLUMNS=" << c.columns;
  }
}

TEST(CommandLine, ManualPageAndCompletionScripts) {
  ProcessResult man = RunCli({"--help-man"});
  EXPECT_EQ(man.exit_status, 0);
  EXPECT_THAT(man.out, ::testing::StartsWith(".TH zelq_exporter 1 \"\" \"\"\n"));
  // The manual page source escapes each hyphen of the option name with a backslash.
  EXPECT_THAT(man.out, HasSubstr(".TP\n\\fB\\-\\-use_ratelimit\\fR\nuse rate limit\n"));

  ProcessResult zsh = RunCli({"--completion-script-zsh"});
  EXPECT_EQ(zsh.exit_status, 0);
  EXPECT_THAT(zsh.out, ::testing::StartsWith("#compdef zelq_exporter\n"));
  // The zsh script registers a function through bash's complete command, as the bash script does.
  EXPECT_THAT(zsh.out, HasSubstr("complete -F _zelq_exporter_bash_autocomplete zelq_exporter\n"));
}

TEST(CommandLine, ALinkedProgramUsesItsOwnName) {
  TempDir dir;
  const std::string other = (dir.path() / "other").string();
  // The link runs the same binary under another name, which the usage line, the error line and the
  // completion script must then show.
  std::filesystem::create_symlink(ZELQ_EXPORTER_BINARY, other);

  ProcessResult help = RunCli({"--help"}, "", other);
  EXPECT_EQ(help.exit_status, 0);
  // Only the first line of the help names the program. It is replaced, and the rest is taken from
  // after the first newline of the usual text.
  EXPECT_EQ(help.err, kVersionLine + "usage: other [<flags>]\n" +
                          std::string(kHelpAt80).substr(std::string(kHelpAt80).find('\n') + 1));

  ProcessResult error = RunCli({"--bogus"}, "", other);
  EXPECT_EQ(error.exit_status, 1);
  EXPECT_EQ(error.err, ErrorLine("unknown long flag '--bogus'", "other"));

  ProcessResult script = RunCli({"--completion-script-bash"}, "", other);
  EXPECT_THAT(script.out, HasSubstr("complete -F _other_bash_autocomplete other\n"));
}

// The completion script, sourced in bash, completes by running the program itself.
TEST(CommandLine, BashCompletionScriptCompletesInBash) {
  TempDir dir;
  ProcessResult script = RunCli({"--completion-script-bash"});
  // Without a script there is nothing to source, so the test stops here.
  ASSERT_EQ(script.exit_status, 0);
  const std::string script_path = dir.Write("completion.bash", script.out).string();
  struct Case {
    std::vector<std::string> words;  // after the program; the last one is being completed
    std::string completions;
  };
  // The program offers its options unfiltered, so it is the script that narrows them to the typed
  // word. Nothing is offered for an empty word, nor for the value of --config.
  const std::vector<Case> cases = {
      {{"--con"}, "--config\n"},    {{"--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--"}, kAllOptions + "\n"}, {{"--insecure", "--use"}, "--use_ratelimit\n"},
      {{"--config", ""}, ""},       {{""}, ""},
  };
  for (const Case& c : cases) {
    std::string words = "'" + std::string(ZELQ_EXPORTER_BINARY) + "'";
    // The single quotes keep an empty word as an element of the array; unquoted it would vanish
    // and shift the index.
    for (const std::string& word : c.words) words += " '" + word + "'";
    // Sets by hand the variables bash fills in when Tab is pressed. Element 0 is the program, so
    // the index of the last word equals the number of words: for --insecure --use it is 2. The
    // last command prints the registration.
    std::string command = "source '" + script_path + "'\nCOMP_WORDS=(" + words +
                          ")\nCOMP_CWORD=" + std::to_string(c.words.size()) +
                          "\n_zelq_exporter_bash_autocomplete\n"
                          "for word in \"${COMPREPLY[@]}\"; do echo \"$word\"; done\n"
                          "complete -p zelq_exporter\n";
    // No startup files are read, so the user's own completions cannot change the result.
    ProcessResult result = RunToEnd({"/bin/bash", "--norc", "--noprofile", "-c", command});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The final line shows that sourcing the script registered the function for the program's
    // name.
    EXPECT_EQ(result.out, c.completions + "complete -F _zelq_exporter_bash_autocomplete zelq_exporter\n")
        << Describe(c.words);
    // The version line the program logs to standard error must not reach the user's terminal
    // during completion.
    EXPECT_EQ(result.err, "") << Describe(c.words);
  }
}

// An unsupported scheme does not stop the service: it warns twice and goes on with the default.
// The last case expects no warning, since --no-insecure switches the mode off and the scheme may
// be in upper case.
TEST(CommandLine, ScrapeOptionsAreCheckedWhenTheServiceStarts) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;
  };
  const std::string insecure =
      "level=warning msg=\"Insecure mode enabled, this is not recommended for production use.\"";
  const std::vector<Case> cases = {
      {{"--insecure"}, {insecure}},
      {{"--scrape_uri=ftp://host/"},
       {"level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"",
        "level=warning msg=\"Use default scrape uri: \""}},
      {{"--no-insecure", "--scrape_uri=HTTP://host/"}, {}},
  };
  for (const Case& c : cases) {
    Service service("", c.arguments);
    // The output is complete only once the process has ended, so the service is stopped before the
    // text is examined.
    ProcessResult result = service.Stop();
    std::string expected;
    for (const std::string& warning : c.warnings) expected += warning + "\n";
    std::string warnings;
    for (size_t at = result.err.find("level=warning"); at != std::string::npos;
         at = result.err.find("level=warning", at + 1)) {
      // Takes the text from "level=warning" through its newline. Without a newline, npos + 1 is 0
      // and the length wraps to a huge number, which substr limits to the end of the text.
      warnings += result.err.substr(at, result.err.find('\n', at) + 1 - at);
    }
    // Catches extra warnings anywhere in the output, which the check of the beginning below would
    // miss.
    EXPECT_EQ(warnings, expected) << Describe(c.arguments);
    // The warnings must come directly after the version line, before any other output.
    EXPECT_THAT(result.err, ::testing::StartsWith(kVersionLine + expected)) << Describe(c.arguments);
  }
}

TEST(CommandLine, ArgumentsFileCarriesTheConfigurationPath) {
  TempDir dir;
  const int port = FreePort();
  // The log file goes into the temporary directory, so it is removed with it and leaves nothing in
  // the working directory.
  const std::string config = dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                                                     "\nlog:\n  log_path: " + (dir.path() / "x.log").string() + "\n")
                                 .string();
  // Each line is one argument, so the flag and its path stand on separate lines. The line starting
  // with # is skipped.
  const std::string args = dir.Write("args", "# service options\n--config\n" + config + "\n").string();
  Process process({ZELQ_EXPORTER_BINARY, "@" + args});
  // An open port shows that the path from the arguments file was used, since the number appears
  // only in that configuration. It also makes sure the service is up before it gets the signal.
  ASSERT_TRUE(WaitForPort(port)) << process.Stderr();
  process.Signal(SIGTERM);
  ProcessResult result = process.Wait();
  // SIGTERM is an orderly stop, not a failure.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.err, HasSubstr("Loaded config file from: " + config));
  EXPECT_THAT(result.err, Not(HasSubstr("error")));
}

}  // namespace
