/*
 * Turns raw arguments into tokens one call at a time, reading from a stack of argument lists whose
 * top is the one in progress. An "@" argument pushes the lines of its file, which are therefore
 * read in its place before the list beneath resumes. A short option that takes no value puts the
 * rest of its cluster back into its list, so the next call reads it.
 */
#include "cli/argument_reader.h"

#include <ranges>

#include "cli/arguments_file.h"
#include "util/goformat.h"
#include "util/utf8.h"

namespace cli {

ArgumentReader::ArgumentReader(std::vector<std::string> arguments, std::span<const Flag> flags) : flags_(flags) {
  sources_.push_back(Source{std::move(arguments)});
}

util::Result<Token> ArgumentReader::Next() {
  while (true) {
    while (sources_.size() > 1 && sources_.back().next == sources_.back().arguments.size()) sources_.pop_back();
    // The bottom list is kept even when used up, so back() is valid and further calls go on
    // returning the end token.
    Source& source = sources_.back();
    if (source.next == source.arguments.size()) return Token{};
    std::string argument = source.arguments[source.next++];

    // The switch belongs to the reader, not the list: a "--" inside an arguments file also covers
    // what follows the "@" outside.
    if (positional_only_) return Token{Token::Kind::kPositional, std::move(argument), std::nullopt};
    if (argument == "--") {
      positional_only_ = true;
      continue;
    }
    if (argument.starts_with("--")) {
      size_t equals = argument.find('=');
      if (equals == std::string::npos) return Token{Token::Kind::kLong, argument.substr(2), std::nullopt};
      // Only the first "=" splits: "--a=b=c" gives "a" and "b=c", and "--a=" gives an empty value
      // rather than none.
      return Token{Token::Kind::kLong, argument.substr(2, equals - 2), argument.substr(equals + 1)};
    }
    if (argument.starts_with('-')) return ReadShort(std::move(argument), source);
    if (argument.starts_with('@')) {
      // Expand may reallocate sources_, so `source` must not be used after this call; the loop
      // fetches it anew.
      if (util::Error error = Expand(argument, source.depth)) return error;
      continue;
    }
    return Token{Token::Kind::kPositional, std::move(argument), std::nullopt};
  }
}

Token ArgumentReader::ReadShort(std::string argument, Source& source) {
  // The name is one character, which may take more than one byte.
  size_t name_length = argument.size() > 1 ? util::DecodeRune(std::string_view(argument).substr(1)).length : 0;
  Token token{Token::Kind::kShort, argument.substr(1, name_length), std::nullopt};
  std::string rest = argument.substr(1 + name_length);
  if (rest.empty()) return token;
  const Flag* flag = name_length == 1 ? FindShort(flags_, argument[1]) : nullptr;
  if (flag != nullptr && flag->TakesValue()) {
    token.attached_value = std::move(rest);
  } else {
    // "-hc" reads as "-h" followed by "-c": the rest is read again as an argument of its own.
    source.arguments[--source.next] = "-" + rest;
  }
  return token;
}

util::Error ArgumentReader::Expand(const std::string& argument, int depth) {
  std::string path = argument.substr(1);
  if (path.empty()) return util::Error("expected @ file to expand arguments from");
  if (depth >= kMaxArgumentsFileDepth) {
    return util::Error(util::Sprintf("failed to read arguments from %q: arguments files nested more than %d deep", path,
                                     kMaxArgumentsFileDepth));
  }
  util::Result<std::vector<std::string>> arguments = ReadArgumentsFile(path);
  if (!arguments.ok()) return arguments.error;
  sources_.push_back(Source{std::move(arguments.value), 0, depth + 1});
  return {};
}

std::vector<std::string> ArgumentReader::Remaining() const {
  std::vector<std::string> remaining;
  // Innermost first, because a file's unread lines come before the rest of the list that named it.
  for (const Source& source : std::views::reverse(sources_)) {
    remaining.insert(remaining.end(), source.arguments.begin() + static_cast<std::ptrdiff_t>(source.next),
                     source.arguments.end());
  }
  return remaining;
}

}  // namespace cli
