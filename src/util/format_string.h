#pragma once

// A printf-style format checked by the compiler against the values it is filled with:
//
//   util::Sprintf("%s:%d", address, port);   // compiles
//   util::Sprintf("%d", address);            // fails to compile: %d takes an integer
//
// The check knows the verbs of util::Sprintf: %s, %v, %d, %q, %#v, %w and %%.

#include <array>
#include <concepts>
#include <cstddef>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>

#include "util/error.h"
#include "util/gotext.h"

namespace util {

// What a value is, as far as the verbs care.
enum class ArgKind { kText, kInteger, kBool, kFloat, kDuration, kError, kOther };

template <class T>
consteval ArgKind KindOf() {
  using V = std::decay_t<T>;
  if constexpr (std::same_as<V, bool>) return ArgKind::kBool;
  else if constexpr (std::integral<V>) return ArgKind::kInteger;
  else if constexpr (std::floating_point<V>) return ArgKind::kFloat;
  else if constexpr (std::same_as<V, Duration>) return ArgKind::kDuration;
  else if constexpr (std::derived_from<V, Error>) return ArgKind::kError;
  else if constexpr (std::convertible_to<const V&, std::string_view>) return ArgKind::kText;
  // A type that converts itself to a FormatArg: only its plain text form is known to fit.
  else return ArgKind::kOther;
}

enum class FormatProblem { kNone, kUnknownVerb, kMissingArgument, kExtraArgument, kVerbDoesNotFitArgument };

// The verbs: s, d, q, v, w, and # before v.
constexpr bool IsVerb(char verb, bool sharp) {
  return sharp ? verb == 'v' : std::string_view("sdqvw").find(verb) != std::string_view::npos;
}

// Whether a verb writes a value of this kind the way its Go namesake would: %s and %q take a text
// form (texts, errors, durations), %d an integer, %w an error, %#v a Go literal (texts quoted,
// numbers and bools as they are), %v anything.
constexpr bool VerbFits(char verb, bool sharp, ArgKind kind) {
  switch (verb) {
    case 's':
    case 'q':
      return kind == ArgKind::kText || kind == ArgKind::kError || kind == ArgKind::kDuration || kind == ArgKind::kOther;
    case 'd': return kind == ArgKind::kInteger;
    case 'w': return kind == ArgKind::kError;
    default:
      return !sharp || kind == ArgKind::kText || kind == ArgKind::kInteger || kind == ArgKind::kBool ||
             kind == ArgKind::kFloat;
  }
}

// The first problem of a format filled with values of these kinds, in the order of the text.
constexpr FormatProblem FindFormatProblem(std::string_view format, std::span<const ArgKind> kinds) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); i++) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return FormatProblem::kUnknownVerb;
    if (format[i] == '%') continue;
    bool sharp = format[i] == '#';
    if (sharp && ++i == format.size()) return FormatProblem::kUnknownVerb;
    if (!IsVerb(format[i], sharp)) return FormatProblem::kUnknownVerb;
    if (next == kinds.size()) return FormatProblem::kMissingArgument;
    if (!VerbFits(format[i], sharp, kinds[next++])) return FormatProblem::kVerbDoesNotFitArgument;
  }
  return next == kinds.size() ? FormatProblem::kNone : FormatProblem::kExtraArgument;
}

namespace detail {
// Never defined and not constexpr: a format check that reaches one fails to compile, and the
// compiler's message names the problem.
void FormatHasUnknownVerb();
void FormatHasMoreVerbsThanArguments();
void FormatHasFewerVerbsThanArguments();
void FormatVerbDoesNotFitItsArgument();
}  // namespace detail

// A format literal checked against values of types Args, and the statement that wrote it. Written
// FormatString<Args...> in a parameter list, so that Args is taken from the values alone.
template <class... Args>
class CheckedFormat {
 public:
  consteval CheckedFormat(const char* text,  // NOLINT: implicit, so that a literal is the argument
                          std::source_location where = std::source_location::current())
      : text_(text), where_(where) {
    const std::array<ArgKind, sizeof...(Args)> kinds = {KindOf<Args>()...};
    switch (FindFormatProblem(text_, kinds)) {
      case FormatProblem::kNone: break;
      case FormatProblem::kUnknownVerb: detail::FormatHasUnknownVerb(); break;
      case FormatProblem::kMissingArgument: detail::FormatHasMoreVerbsThanArguments(); break;
      case FormatProblem::kExtraArgument: detail::FormatHasFewerVerbsThanArguments(); break;
      case FormatProblem::kVerbDoesNotFitArgument: detail::FormatVerbDoesNotFitItsArgument(); break;
    }
  }

  std::string_view text() const { return text_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string_view text_;
  std::source_location where_;
};

template <class... Args>
using FormatString = CheckedFormat<std::type_identity_t<Args>...>;

}  // namespace util
