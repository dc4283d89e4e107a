/*
 * Runs ReadArgumentsFile on real files in a TempDir, once for contents that split into arguments
 * and once for paths that end in an error. Both tests walk a table of cases and compare the
 * returned list or the error text exactly. The long inputs are built from kMaxArgumentLineLength
 * and kMaxArgumentsFileSize, so they stay on the edge of the limits if those change, while the
 * expected messages spell out 64 KiB and 1 MiB by hand.
 */
#include "cli/arguments_file.h"

#include <gtest/gtest.h>

#include "support/service.h"

namespace cli {
namespace {

using testing_support::TempDir;

TEST(ArgumentsFileTest, EveryLineIsOneArgument) {
  struct Case {
    std::string content;
    std::vector<std::string> arguments;
  };
  // Only one "\r" directly before the line end or the end of the file is dropped, so "a\rb" keeps
  // its own. A "#" counts as a comment only in the first column. The NUL case passes its length,
  // 9, because a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"", {}},
      {"--config\n/tmp/z.yaml\n", {"--config", "/tmp/z.yaml"}},
      {"a\nb", {"a", "b"}},
      {"# note\na\n#\n", {"a"}},
      {" # not a comment\n", {" # not a comment"}},
      {"\n\na\n\n", {"", "", "a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},
      {"a\rb\n\r\n", {"a\rb", ""}},
      {"  padded  \n", {"  padded  "}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
      {std::string(kMaxArgumentLineLength - 1, 'x') + "\n", {std::string(kMaxArgumentLineLength - 1, 'x')}},
      {std::string(kMaxArgumentLineLength - 1, 'x'), {std::string(kMaxArgumentLineLength - 1, 'x')}},
      {std::string(kMaxArgumentLineLength - 2, 'x') + "\r\n", {std::string(kMaxArgumentLineLength - 2, 'x')}},
      {std::string(kMaxArgumentsFileSize, '\n'), std::vector<std::string>(kMaxArgumentsFileSize, "")},
  };
  TempDir dir;
  for (size_t i = 0; i < cases.size(); i++) {
    std::string path = dir.Write("args" + std::to_string(i), cases[i].content).string();
    util::Result<std::vector<std::string>> read = ReadArgumentsFile(path);
    ASSERT_TRUE(read.ok()) << i << ": " << read.error.Text();
    EXPECT_EQ(read.value, cases[i].arguments) << "case " << i;
  }
}

TEST(ArgumentsFileTest, FilesThatCannotBeReadGiveTheirMessage) {
  TempDir dir;
  const std::string too_long = ": line too long (64 KiB or more)";
  struct Case {
    std::string path;
    std::string message;
  };
  // The limit counts the line without its "\n" but with its "\r": kMaxArgumentLineLength - 1
  // characters pass before "\n" and fail before "\r\n".
  const std::string long_line = dir.Write("long", "a\n" + std::string(kMaxArgumentLineLength, 'x') + "\nb\n").string();
  const std::string long_last = dir.Write("long_last", std::string(kMaxArgumentLineLength, 'x')).string();
  const std::string long_crlf = dir.Write("long_crlf", std::string(kMaxArgumentLineLength - 1, 'x') + "\r\n").string();
  const std::string over_limit = dir.Write("over_limit", std::string(kMaxArgumentsFileSize + 1, '\n')).string();
  const std::string missing = (dir.path() / "missing").string();
  const std::string folder = dir.path().string();
  // /dev/zero has no line end and no end of file, so the read has to stop at the line limit by
  // itself. A folder opens but fails on reading, hence the other wording. The quoted path is
  // escaped, the one after "open" is not.
  const std::vector<Case> cases = {
      {long_line, "failed to read arguments from \"" + long_line + "\"" + too_long},
      {long_last, "failed to read arguments from \"" + long_last + "\"" + too_long},
      {long_crlf, "failed to read arguments from \"" + long_crlf + "\"" + too_long},
      {"/dev/zero", "failed to read arguments from \"/dev/zero\"" + too_long},
      {over_limit, "failed to read arguments from \"" + over_limit + "\": file too large (more than 1 MiB)"},
      {missing, "failed to open arguments file \"" + missing + "\": open " + missing + ": no such file or directory"},
      {folder, "failed to read arguments from \"" + folder + "\": read " + folder + ": is a directory"},
      {"a\nb", "failed to open arguments file \"a\\nb\": open a\nb: no such file or directory"},
  };
  for (const Case& c : cases) {
    util::Result<std::vector<std::string>> read = ReadArgumentsFile(c.path);
    EXPECT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error.Text(), c.message);
  }
}

}  // namespace
}  // namespace cli
