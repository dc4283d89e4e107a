/*
 * Fills formats from the values' ready-made texts: each verb but %% takes the next value in order,
 * and the verb decides only whether that text is quoted.
 */
#include "util/goformat.h"

namespace util {

std::string detail::Sprintf(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  const FormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); i++) {
    char c = format[i];
    // A "%" that ends the format has no verb and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    bool sharp = false;
    if (verb == '#' && i + 1 < format.size()) {
      sharp = true;
      verb = format[++i];
    }
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out.append("%!").append(1, verb).append("(MISSING)");
      continue;
    }
    const FormatArg& arg = *next++;
    // %q quotes whatever it is given, but %#v quotes only texts: the number 5 stays 5.
    if (verb == 'q' || (sharp && verb == 'v' && arg.IsText())) {
      out += Quote(arg.Text());
    } else {
      out += arg.Text();
    }
  }
  return out;
}

std::string Sprint(std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* previous = nullptr;
  for (const FormatArg& arg : args) {
    // The values 1, 2, "a", 3 give "1 2a3".
    if (previous != nullptr && !previous->IsText() && !arg.IsText()) out += ' ';
    out += arg.Text();
    previous = &arg;
  }
  return out;
}

}  // namespace util
