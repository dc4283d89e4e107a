/*
 * Drives ParseArguments with whole command lines and checks what a caller sees: the exit status,
 * both output streams and the option values. Parse wraps the call with string streams, and the
 * table tests compare its result with Defaults() plus a change, with an error line or with
 * rendered help. Together the tables fix an order of precedence: hidden options, then syntax
 * problems, then --help, then problems with values. Arguments files are written to a TempDir and
 * their lines must behave like arguments typed in place, down to a nesting limit. ApplicationName
 * is checked on its own at the end.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/argument_reader.h"
#include "cli/completion.h"
#include "cli/flags.h"
#include "cli/help.h"
#include "cli/man_page.h"
#include "support/service.h"

namespace cli {
namespace {

using testing_support::TempDir;

// An empty status means that parsing went through and the program should carry on; a number is the
// exit status to end with.
struct Parsed {
  std::optional<int> status;
  std::string out;
  std::string err;
  OptionValues values;
};

// The last two members of Console are the widths of the output and error streams. Both are 80
// here, so help text can be compared with RenderHelp at 80 whichever stream it goes to.
Parsed Parse(std::vector<std::string> arguments) {
  std::ostringstream out, err;
  ParseOutcome outcome = ParseArguments("zelq_exporter", std::move(arguments), Console{out, err, 80, 80});
  return Parsed{outcome.exit_status, out.str(), err.str(), outcome.values};
}

// The values expected when no option is given. Fields not set here keep what OptionValues starts
// with, so only options with a default of their own are listed.
OptionValues Defaults() {
  OptionValues values;
  values.config = "/etc/vyo-exporter/zelq-exporter.yaml";
  values.rate_limit_interval = util::Duration{util::kSecond};
  values.rate_limit_size = 100;
  return values;
}

// Compares field by field, so a new field in OptionValues goes unchecked until it gets a line
// here.
void ExpectValues(const OptionValues& actual, const OptionValues& expected, const std::string& context) {
  EXPECT_EQ(actual.scrape_uri, expected.scrape_uri) << context;
  EXPECT_EQ(actual.insecure, expected.insecure) << context;
  EXPECT_EQ(actual.config, expected.config) << context;
  EXPECT_EQ(actual.rate_limit_interval.ns, expected.rate_limit_interval.ns) << context;
  EXPECT_EQ(actual.rate_limit_size, expected.rate_limit_size) << context;
  EXPECT_EQ(actual.use_ratelimit, expected.use_ratelimit) << context;
}

// Brackets show where each argument starts and ends, so an empty one appears as "[]".
std::string Describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

TEST(ParseArgumentsTest, AcceptedCommandLinesGiveTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    // A plain function pointer is enough because the lambdas capture nothing. Each one states only
    // how the result differs from Defaults().
    void (*change)(OptionValues&);
  };
  // A short option takes the rest of its word as it stands, so "-c=/etc/x.yaml" keeps the "=",
  // while a long option splits at the first "=" only, so "a=b" survives. An interval of 0 needs no
  // unit, though other numbers do. A negative value has to be attached with "=", because a
  // separate word starting with "-" is not taken as a value.
  const std::vector<Case> cases = {
      {{}, [](OptionValues&) {}},
      {{"--"}, [](OptionValues&) {}},
      {{"-c/etc/x.yaml"}, [](OptionValues& v) { v.config = "/etc/x.yaml"; }},
      {{"-c=/etc/x.yaml"}, [](OptionValues& v) { v.config = "=/etc/x.yaml"; }},
      {{"-c", "a.yaml"}, [](OptionValues& v) { v.config = "a.yaml"; }},
      {{"--config", "a.yaml"}, [](OptionValues& v) { v.config = "a.yaml"; }},
      {{"--config="}, [](OptionValues& v) { v.config = ""; }},
      {{"--config", ""}, [](OptionValues& v) { v.config = ""; }},
      {{"--config=a=b"}, [](OptionValues& v) { v.config = "a=b"; }},
      // An attached value is never expanded as an arguments file.
      {{"--config=@x"}, [](OptionValues& v) { v.config = "@x"; }},
      {{"-c@x"}, [](OptionValues& v) { v.config = "@x"; }},
      {{"-s", "http://h/"}, [](OptionValues& v) { v.scrape_uri = "http://h/"; }},
      {{"--scrape_uri=ftp://h/"}, [](OptionValues& v) { v.scrape_uri = "ftp://h/"; }},
      {{"--insecure", "--use_ratelimit"},
       [](OptionValues& v) {
         v.insecure = true;
         v.use_ratelimit = true;
       }},
      {{"--no-insecure", "--no-use_ratelimit"}, [](OptionValues&) {}},
      {{"--rate_limit_size=-5"}, [](OptionValues& v) { v.rate_limit_size = -5; }},
      {{"--rate_limit_size=2.9"}, [](OptionValues& v) { v.rate_limit_size = 2; }},
      {{"--rate_limit_size", "1e2"}, [](OptionValues& v) { v.rate_limit_size = 100; }},
      {{"--rate_limit_interval=0"}, [](OptionValues& v) { v.rate_limit_interval = {}; }},
      {{"--rate_limit_interval", "1h30m"}, [](OptionValues& v) { v.rate_limit_interval = {90 * util::kMinute}; }},
      {{"--rate_limit_interval=-1.5s"}, [](OptionValues& v) { v.rate_limit_interval = {-1500 * util::kMillisecond}; }},
      // "--" is skipped, so the argument after it is the value.
      {{"-c", "--", "x"}, [](OptionValues& v) { v.config = "x"; }},
  };
  for (const Case& c : cases) {
    Parsed run = Parse(c.arguments);
    // Built afresh for each case, so one case's change cannot leak into the next.
    OptionValues expected = Defaults();
    c.change(expected);
    EXPECT_FALSE(run.status.has_value()) << Describe(c.arguments) << run.err;
    // An accepted command line prints nothing on either stream.
    EXPECT_EQ(run.out + run.err, "") << Describe(c.arguments);
    ExpectValues(run.values, expected, Describe(c.arguments));
  }
}

TEST(ParseArgumentsTest, ProblemsEndWithOneErrorLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Letters behind one "-" are read one by one: "-hx" accepts "h" and fails at "x", and "-h=x"
  // fails at "=". The message names a whole UTF-8 character, or the raw byte if it is not valid
  // UTF-8. A switch takes no value, so the "true" of "--insecure=true" is left over as an
  // unexpected argument. After "--" even "--help" is an ordinary argument. The "--no-" form exists
  // for switches only and counts as a repetition of the same option.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--version"}, "unknown long flag '--version'"},
      {{"--Config=x"}, "unknown long flag '--Config'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-bogus"}, "unknown long flag '--no-bogus'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-\u00e9c"}, "unknown short flag '-\u00e9'"},
      {{"-h\u00e9"}, "unknown short flag '-\u00e9'"},
      {{"-\xff"}, "unknown short flag '-\xff'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-h=x"}, "unknown short flag '-='"},
      {{"x"}, "unexpected x"},
      {{""}, "unexpected "},
      {{"--insecure=true"}, "unexpected true"},
      {{"--no-insecure=false"}, "unexpected false"},
      {{"--", "x"}, "unexpected x"},
      {{"--", "--help"}, "unexpected --help"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-hc"}, "expected argument for flag '-c'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"--config", "-"}, "expected argument for flag '--config'"},
      {{"-s", "--"}, "expected argument for flag '-s'"},
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"-c", "a.yaml", "-c", "b.yaml"}, "flag 'config' cannot be repeated"},
      {{"-c", "a.yaml", "--config=b.yaml"}, "flag 'config' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"--rate_limit_interval=5"}, "time: missing unit in duration \"5\""},
      {{"--rate_limit_interval=5x"}, "time: unknown unit \"x\" in duration \"5x\""},
      {{"--rate_limit_interval="}, "time: invalid duration \"\""},
      {{"--rate_limit_size=abc"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"--rate_limit_size=1e400"}, "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      // Values are converted in command-line order; the first failure wins over a later repetition.
      {{"--rate_limit_size=abc", "--rate_limit_size=1"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"-c", "a", "--rate_limit_size=abc", "-c", "b"}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      // Syntax problems come before help, value problems after it.
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--rate_limit_size=abc", "--bogus"}, "unknown long flag '--bogus'"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@/nonexistent/args"},
       "failed to open arguments file \"/nonexistent/args\": open /nonexistent/args: no such file or directory"},
      {{"--config", "@/nonexistent/args"},
       "failed to open arguments file \"/nonexistent/args\": open /nonexistent/args: no such file or directory"},
  };
  for (const Case& c : cases) {
    Parsed run = Parse(c.arguments);
    EXPECT_EQ(run.status, 1) << Describe(c.arguments);
    // The whole error stream is compared, so a second message or a printed help text would fail
    // the case.
    EXPECT_EQ(run.err, "zelq_exporter: error: " + c.message + ", try --help\n") << Describe(c.arguments);
    EXPECT_EQ(run.out, "") << Describe(c.arguments);
  }
}

TEST(ParseArgumentsTest, HelpAndHiddenOptionsPrintAndEndWithSuccess) {
  TempDir dir;
  // One file holds the switch and the word to complete, the other only the switch, with the word
  // coming from the command line. Both must give the same candidates.
  const std::string completion_file = dir.Write("words", "--completion-bash\n--con\n").string();
  const std::string completion_switch = dir.Write("switch", "--completion-bash\n").string();
  const std::string help = RenderHelp("zelq_exporter", ServiceFlags(), 80);
  const std::string man = RenderManPage("zelq_exporter", ServiceFlags());
  const std::string all_options =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  // --help writes to the error stream, while --help-long and the other hidden options write to
  // standard output. Completion wins over an earlier --help-man, and it ends with success even
  // when there is nothing to offer. In "--completion-bash --help" the second word is text to
  // complete, not a request for help.
  const std::vector<Case> cases = {
      {{"--help"}, "", help},
      {{"-h"}, "", help},
      {{"-c", "x", "-h"}, "", help},
      {{"--help", "--rate_limit_size=abc"}, "", help},
      {{"--help", "-h"}, "", help},
      {{"--help-long"}, help, ""},
      {{"--help-man"}, man, ""},
      {{"--completion-script-bash"}, BashCompletionScript("zelq_exporter"), ""},
      {{"--completion-script-zsh"}, ZshCompletionScript("zelq_exporter"), ""},
      // Hidden options act in command-line order, before help and before any reported problem.
      {{"--help-man", "--help-long"}, man, ""},
      {{"--help", "--help-long"}, help, ""},
      {{"--help-long", "--bogus"}, help, ""},
      {{"--rate_limit_size=abc", "--help-man"}, man, ""},
      {{"--completion-bash", "--con"}, all_options, ""},
      {{"--completion-bash", "--config"}, "", ""},
      {{"--completion-bash", "--help-man"}, "", ""},
      {{"--completion-bash"}, "", ""},
      {{"--completion-bash", "--help"}, "", ""},
      {{"--help-man", "--completion-bash", "--con"}, all_options, ""},
      {{"--completion-bash", "--config", "x"}, "", ""},
      {{"--completion-bash", "--insecure", ""}, "", ""},
      // The words to complete follow the switch, wherever the arguments come from.
      {{"@" + completion_file}, all_options, ""},
      {{"@" + completion_switch, "--con"}, all_options, ""},
  };
  for (const Case& c : cases) {
    Parsed run = Parse(c.arguments);
    EXPECT_EQ(run.status, 0) << Describe(c.arguments);
    EXPECT_EQ(run.out, c.out) << Describe(c.arguments);
    EXPECT_EQ(run.err, c.err) << Describe(c.arguments);
  }
}

TEST(ParseArgumentsTest, CompletionNeedsItsSwitchStoredBeforeAConversionFailure) {
  // "abc" fails to convert before the completion switch is stored, so completion stays off and
  // "--con" is parsed as an option. Being a syntax problem, it is then reported ahead of the bad
  // number. --help-man differs: it still acts after a failed value.
  Parsed run = Parse({"--rate_limit_size=abc", "--completion-bash", "--con"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zelq_exporter: error: unknown long flag '--con', try --help\n");
  EXPECT_EQ(run.out, "");
}

TEST(ParseArgumentsTest, HelpWrapsToTheWidthOfItsOwnStream) {
  std::ostringstream out, err;
  // The two widths differ on purpose: --help goes to the error stream and must use 100, not 80.
  ParseArguments("app", {"--help"}, Console{out, err, 80, 100});
  EXPECT_EQ(err.str(), RenderHelp("app", ServiceFlags(), 100));
  std::ostringstream long_out, long_err;
  // Here the text goes to standard output, so its width of 60 applies.
  ParseArguments("app", {"--help-long"}, Console{long_out, long_err, 60, 100});
  EXPECT_EQ(long_out.str(), RenderHelp("app", ServiceFlags(), 60));
}

TEST(ParseArgumentsTest, ArgumentsFilesAreReadAsArguments) {
  TempDir dir;
  // Covers a comment line and a "\r\n" ending along with plain lines; neither may show up in the
  // values.
  std::string args = dir.Write("args", "--config\n/tmp/z.yaml\n# note\n--insecure\r\n").string();
  std::string value = dir.Write("value", "/tmp/v.yaml\n").string();
  std::string empty = dir.Write("empty", "").string();
  // Has to be written after the file it names, because its only line is that file's path.
  std::string outer = dir.Write("outer", "@" + value + "\n").string();
  // The second, blank line is an argument of its own and becomes the empty value of --config.
  std::string blank_line = dir.Write("blank", "--config\n\n").string();
  std::string nested_bogus = dir.Write("nested_bogus", "--bogus\n").string();
  struct Case {
    std::vector<std::string> arguments;
    void (*change)(OptionValues&);
  };
  // A file may stand where a value is expected, and the file it names is expanded in turn until a
  // plain argument is found. An empty file adds no arguments, so the words around it are read as
  // if it were not there.
  const std::vector<Case> cases = {
      {{"@" + args},
       [](OptionValues& v) {
         v.config = "/tmp/z.yaml";
         v.insecure = true;
       }},
      {{"--config", "@" + value}, [](OptionValues& v) { v.config = "/tmp/v.yaml"; }},
      {{"-c", "@" + outer}, [](OptionValues& v) { v.config = "/tmp/v.yaml"; }},
      {{"@" + empty, "--use_ratelimit", "@" + empty}, [](OptionValues& v) { v.use_ratelimit = true; }},
      {{"@" + blank_line}, [](OptionValues& v) { v.config = ""; }},
  };
  for (const Case& c : cases) {
    Parsed run = Parse(c.arguments);
    OptionValues expected = Defaults();
    c.change(expected);
    EXPECT_FALSE(run.status.has_value()) << Describe(c.arguments) << run.err;
    ExpectValues(run.values, expected, Describe(c.arguments));
  }
  // A problem inside a file is reported in the same words as on the command line, without naming
  // the file.
  Parsed bogus = Parse({"@" + nested_bogus});
  EXPECT_EQ(bogus.err, "zelq_exporter: error: unknown long flag '--bogus', try --help\n");
}

TEST(ParseArgumentsTest, ArgumentsFilesNestUpToTheLimit) {
  TempDir dir;
  // file1 names file2, ..., the last one holds the option.
  auto chain = [&](int length) {
    // The length is part of each file name, so the two chains can share one folder without
    // overwriting each other.
    std::string next = dir.Write("leaf" + std::to_string(length), "--insecure\n").string();
    // Files are made from the last one outward, since each holds the path of the next. chain(3)
    // writes leaf3, then chain3_2 and chain3_1, and returns chain3_1: three files in all, leaf
    // included.
    for (int i = length - 1; i >= 1; i--) {
      next = dir.Write("chain" + std::to_string(length) + "_" + std::to_string(i), "@" + next + "\n").string();
    }
    return next;
  };
  // Exactly as many files as allowed, so the option in the last one must still take effect.
  Parsed deepest = Parse({"@" + chain(kMaxArgumentsFileDepth)});
  EXPECT_FALSE(deepest.status.has_value()) << deepest.err;
  EXPECT_TRUE(deepest.values.insecure);

  // One file more, and the error names the leaf, the first file beyond the limit. The "10" in the
  // expected text is written out and has to change along with kMaxArgumentsFileDepth.
  Parsed too_deep = Parse({"@" + chain(kMaxArgumentsFileDepth + 1)});
  EXPECT_EQ(too_deep.status, 1);
  EXPECT_EQ(too_deep.err, "zelq_exporter: error: failed to read arguments from \"" +
                              (dir.path() / ("leaf" + std::to_string(kMaxArgumentsFileDepth + 1))).string() +
                              "\": arguments files nested more than 10 deep, try --help\n");
}

TEST(ParseArgumentsTest, ArgumentsFilesThatNameThemselvesStop) {
  TempDir dir;
  // The path is worked out before the file exists, because the file has to contain it.
  std::string self = (dir.path() / "self").string();
  dir.Write("self", "--insecure\n@" + self + "\n");
  // The same is needed for a pair that name each other: b is written with the path of a before a
  // itself is there.
  std::string a = (dir.path() / "a").string();
  std::string b = dir.Write("b", "@" + a + "\n").string();
  dir.Write("a", "@" + b + "\n");
  // A loop ends through the nesting limit, with the same message as a chain that is too long. Only
  // the start and end of the message are compared, leaving out the path between them.
  for (const std::string& path : {self, a}) {
    Parsed run = Parse({"@" + path});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_TRUE(run.err.starts_with("zelq_exporter: error: failed to read arguments from \"")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\": arguments files nested more than 10 deep, try --help\n")) << run.err;
  }
}

// Slashes at the end are ignored, so "/opt/bin/" gives "bin". A path of only "/" stays "/", and an
// empty one gives ".", so the name is not empty in either case.
TEST(ApplicationNameTest, IsTheLastElementOfTheProgramPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/zelq_exporter", "zelq_exporter"},
      {"zelq_exporter", "zelq_exporter"},
      {"./other", "other"},
      {"/opt/bin/", "bin"},
      {"/", "/"},
      {"", "."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ApplicationName(path), name) << path;
}

}  // namespace
}  // namespace cli
