#include "cli/man_page.h"

namespace cli {
namespace {

// Text as troff prints it literally: backslashes and hyphens escaped, and a leading control
// character neutralised.
std::string Escape(std::string_view text) {
  std::string escaped;
  if (text.starts_with('.') || text.starts_with('\'')) escaped = "\\&";
  for (char c : text) {
    if (c == '\\') escaped += "\\e";
    else if (c == '-') escaped += "\\-";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::string RenderManPage(std::string_view app_name, std::span<const Flag> flags) {
  const std::string name = Escape(app_name);
  std::string page = ".TH " + name + " 1 \"\" \"\"\n";
  page += ".SH \"NAME\"\n" + name + "\n";
  page += ".SH \"SYNOPSIS\"\n\\fB" + name + " [<flags>]\\fR\n";
  page += ".SH \"DESCRIPTION\"\n";
  page += ".SH \"OPTIONS\"\n";
  for (const Flag& flag : flags) {
    if (flag.hidden) continue;
    page += ".TP\n\\fB" + Escape(OptionSyntax(flag)) + "\\fR\n" + Escape(flag.help) + "\n";
  }
  return page;
}

}  // namespace cli
