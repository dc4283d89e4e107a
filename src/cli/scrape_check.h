#pragma once

#include "cli/options.h"

namespace cli {

// After a successful parse: an invalid scrape URI is warned about and replaced by the built-in
// default (empty); insecure mode is warned about.
void CheckScrapeOptions(OptionValues& values);

}  // namespace cli
