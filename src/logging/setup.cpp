/*
 * Sets up the logger that Default() returns and mirrors service output into it. InitDefaultLog
 * goes through Init without a rotator, so it changes only level and formatter; Init with a rotator
 * also switches callers and output. LogOutput writes to standard output first and then logs at
 * info.
 */
#include "logging/setup.h"

#include <cstdio>
#include <string>

#include "logging/logformat.h"
#include "logging/logger.h"
#include "logging/startup_formatter.h"

namespace logging {
namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, whatever the locale: "WaRn" becomes "warn", bytes of other
    // alphabets stay.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

void InitDefaultLog() {
  Init(nullptr, "info");
  Default().SetFormatter(std::make_unique<StartupFormatter>());
}

void Init(std::shared_ptr<FileRotator> rotator, std::string_view level) {
  if (rotator) {
    Default().SetReportCaller(true);
    Default().SetFormatter(std::make_unique<logformat::Formatter>());
    Default().SetOutput(std::move(rotator));
  }
  std::string lower = LowerCase(level);
  if (lower == "info") {
    Default().SetLevel(Level::kInfo);
  } else if (lower == "warn") {
    Default().SetLevel(Level::kWarning);
  } else if (lower == "debug") {
    Default().SetLevel(Level::kDebug);
  } else {
    // The threshold is set before the two messages, which are warnings and so still pass it.
    Default().SetLevel(Level::kWarning);
    Warnf("unknown log level: %s, use default level: warn", lower);
    Warnf("support level is [debug,info,warn]");
  }
}

namespace detail {

void LogOutput(const std::string& text) {
  // Through stdio and flushed, so that it stays in order with the service's other standard output.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (Default().Enabled(Level::kInfo)) Default().Log(Level::kInfo, std::source_location::current(), text);
}

}  // namespace detail
}  // namespace logging
