/*
 * Lays out the help in two passes over the visible options. The first builds each option's column
 * and measures the widest short one; the second writes the rows, because the padding of a row
 * depends on columns that come after it. Wrap breaks each description to the width left beside the
 * columns.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

namespace cli {
namespace {

// Option columns this long or longer get their description on the next line.
constexpr size_t kLongColumn = 30;

// Greedy word wrap at blanks; a word longer than `width` stands on a line of its own.
std::vector<std::string> Wrap(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // The sum is cast to int because width can be negative when the columns outgrow the screen; an
    // unsigned comparison would then never wrap.
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string RenderHelp(std::string_view app_name, std::span<const Flag> flags, int width) {
  std::vector<const Flag*> visible;
  for (const Flag& flag : flags) {
    if (!flag.hidden) visible.push_back(&flag);
  }
  bool any_short = std::any_of(visible.begin(), visible.end(), [](const Flag* f) { return f->short_name != '\0'; });

  std::vector<std::string> columns;
  size_t column_width = 0;
  for (const Flag* flag : visible) {
    std::string column = OptionSyntax(*flag);
    // Four blanks take the place of "-c, ", so that the long names line up.
    if (any_short && flag->short_name == '\0') column.insert(0, "    ");
    if (column.size() < kLongColumn) column_width = std::max(column_width, column.size());
    columns.push_back(std::move(column));
  }
  // Two blanks before the column and two after it: a widest column of 20 gives an indent of 24,
  // leaving 56 of 80 for descriptions.
  const std::string indent(2 + column_width + 2, ' ');
  const int description_width = width - static_cast<int>(indent.size());

  std::string help = "usage: " + std::string(app_name) + " [<flags>]\n\nFlags:\n";
  for (size_t i = 0; i < visible.size(); i++) {
    const std::string& column = columns[i];
    std::vector<std::string> lines = Wrap(visible[i]->help, description_width);
    size_t continuation = 0;
    help += "  " + column;
    if (column.size() < kLongColumn) {
      help.append(column_width - column.size() + 2, ' ');
      if (!lines.empty()) help += lines.front();
      continuation = 1;
    } else {
      help += "  ";
    }
    help += '\n';
    for (size_t line = continuation; line < lines.size(); line++) help += indent + lines[line] + '\n';
  }
  help += '\n';
  return help;
}

}  // namespace cli
