/*
 * Works in place on parsed values: a non-empty scrape URI that ValidateURI rejects brings two
 * warnings and is overwritten, while an empty one is left unvalidated.
 */
#include "cli/scrape_check.h"

#include "logging/logger.h"

namespace cli {
namespace {

const std::string kDefaultScrapeUri;

}  // namespace

void CheckScrapeOptions(OptionValues& values) {
  if (!values.scrape_uri.empty()) {
    if (util::Error error = ValidateURI(values.scrape_uri)) {
      logging::Warnf("Invalid scrape uri: %s", error);
      logging::Warnf("Use default scrape uri: %s", kDefaultScrapeUri);
      values.scrape_uri = kDefaultScrapeUri;
    }
  }
  if (values.insecure) logging::Warnf("Insecure mode enabled, this is not recommended for production use.");
}

}  // namespace cli
