#pragma once

// The command-line options of the service: the process's arguments, their parse and the values.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/validate_uri.h"
#include "util/error.h"
#include "util/gotext.h"

namespace cli {

struct OptionValues {
  std::string scrape_uri;
  bool insecure = false;
  std::string config;
  util::Duration rate_limit_interval;
  int64_t rate_limit_size = 0;
  bool use_ratelimit = false;
};

// Keeps the process's arguments for ParseProcessArguments; main() calls this first.
void SetProcessArguments(int argc, char** argv);

// Parses the stored arguments. Help, the hidden outputs and argument errors are printed here and
// end the process (status 0, or 1 for an error). Then checks the scrape options, logging warnings.
OptionValues ParseProcessArguments();

}  // namespace cli
