/*
 * Holds the arguments in one function-local static between two calls: SetProcessArguments fills
 * it, then ParseProcessArguments hands it to the parser and either ends the process or returns the
 * checked values. Parsing before storing sees no arguments and the name ".".
 */
#include "cli/options.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "cli/parser.h"
#include "cli/scrape_check.h"
#include "cli/terminal_width.h"

namespace cli {
namespace {

struct ProcessArguments {
  std::string app_name = ApplicationName("");
  std::vector<std::string> arguments;  // after the program path
};

ProcessArguments& StoredArguments() {
  static ProcessArguments arguments;
  return arguments;
}

}  // namespace

void SetProcessArguments(int argc, char** argv) {
  ProcessArguments& stored = StoredArguments();
  stored.app_name = ApplicationName(argc > 0 ? argv[0] : "");
  // With argc 0 the range is empty, and no program path is skipped.
  stored.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

OptionValues ParseProcessArguments() {
  const char* columns = std::getenv("COLUMNS");
  Console console{std::cout, std::cerr, HelpWidth(columns, STDOUT_FILENO), HelpWidth(columns, STDERR_FILENO)};
  const ProcessArguments& stored = StoredArguments();
  ParseOutcome outcome = ParseArguments(stored.app_name, stored.arguments, console);
  if (outcome.exit_status) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(*outcome.exit_status);
  }
  CheckScrapeOptions(outcome.values);
  // A member of a local is not moved implicitly, so without std::move the values would be copied.
  return std::move(outcome.values);
}

}  // namespace cli
