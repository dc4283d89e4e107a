#pragma once

// Splits the command line into options and positional arguments, expanding "@" arguments files.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "util/error.h"

namespace cli {

// How deep arguments files may name further arguments files; a file that names itself stops here.
inline constexpr int kMaxArgumentsFileDepth = 10;

struct Token {
  enum class Kind { kLong, kShort, kPositional, kEnd };
  Kind kind = Kind::kEnd;
  // The long name without "--", the short name's one character (empty for a lone "-"; possibly
  // several bytes), or the positional argument.
  std::string text;
  std::optional<std::string> attached_value;
};

class ArgumentReader {
 public:
  // `flags` tell which short options take a value attached to them.
  ArgumentReader(std::vector<std::string> arguments, std::span<const Flag> flags);

  // The next token, or the error of an "@" argument that cannot be expanded.
  util::Result<Token> Next();

  // The arguments that have not been read yet, in order.
  std::vector<std::string> Remaining() const;

 private:
  struct Source {
    std::vector<std::string> arguments;
    size_t next = 0;
    int depth = 0;  // 0 for the command line, 1 for a file named there, and so on
  };

  Token ReadShort(std::string argument, Source& source);
  util::Error Expand(const std::string& argument, int depth);

  std::span<const Flag> flags_;
  std::vector<Source> sources_;  // the innermost arguments file last
  bool positional_only_ = false;
};

}  // namespace cli
