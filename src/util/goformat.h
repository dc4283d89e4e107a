#pragma once

// printf-style formatting with the verbs of the service's messages: %s and %v (plain text form),
// %d (decimal integer), %q and %#v (quoted text), %w (an error's text) and %%. The compiler checks
// each format against its values (util/format_string.h).

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"
#include "util/format_string.h"
#include "util/gotext.h"

namespace util {

// One value handed to Sprintf or Sprint: its plain text form, and whether it is a text (which
// decides the blanks that Sprint puts between values and what %q quotes).
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text), is_text_(true) {}  // NOLINT: implicit by design
  FormatArg(const char* text) : text_(text), is_text_(true) {}       // NOLINT
  FormatArg(const std::string& text) : text_(text), is_text_(true) {}  // NOLINT
  FormatArg(bool value) : text_(value ? "true" : "false") {}          // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T value) : text_(std::to_string(value)) {}  // NOLINT
  FormatArg(double value) : text_(FormatFloat(value)) {}  // NOLINT
  FormatArg(Duration value) : text_(FormatDuration(value)) {}  // NOLINT
  FormatArg(const Error& error) : text_(error.Text()) {}  // NOLINT

  const std::string& Text() const { return text_; }
  bool IsText() const { return is_text_; }

 private:
  std::string text_;
  bool is_text_ = false;
};

namespace detail {
// Fills in a format that has been checked.
std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args);
}  // namespace detail

template <class... Args>
std::string Sprintf(FormatString<Args...> format, const Args&... args) {
  return detail::Sprintf(format.text(), {args...});
}

// Joins the values' text forms, with a blank between two neighbours only when neither is a text.
std::string Sprint(std::initializer_list<FormatArg> args);

}  // namespace util
