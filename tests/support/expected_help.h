/*
 * The two texts differ only in where descriptions wrap; they are compared as exact bytes, so
 * spaces at line ends matter.
 */
#pragma once

// The service's help text as an operator sees it at 80 and at 100 columns.

namespace testing_support {

// Descriptions start at column 32. The --insecure line stops after 73 characters because "
// Default:" would bring it to 82. The --config flag is too long for its column, so its description
// moves to the next line, and the two spaces after the flag stay.
inline constexpr char kHelpAt80[] =
    "usage: zelq_exporter [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                    Show context-sensitive help (also try\n"
    "                                --help-long and --help-man).\n"
    "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
    "      --insecure                Ignore server certificate if using https,\n"
    "                                Default: false.\n"
    "  -c, --config=\"/etc/vyo-exporter/zelq-exporter.yaml\"  \n"
    "                                Configuration file\n"
    "      --rate_limit_interval=1s  rate limit interval\n"
    "      --rate_limit_size=100     rate limit size\n"
    "      --use_ratelimit           use rate limit\n"
    "\n";

// The --help line comes to 98 characters here, so it fits without wrapping.
inline constexpr char kHelpAt100[] =
    "usage: zelq_exporter [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                    Show context-sensitive help (also try --help-long and --help-man).\n"
    "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
    "      --insecure                Ignore server certificate if using https, Default: false.\n"
    "  -c, --config=\"/etc/vyo-exporter/zelq-exporter.yaml\"  \n"
    "                                Configuration file\n"
    "      --rate_limit_interval=1s  rate limit interval\n"
    "      --rate_limit_size=100     rate limit size\n"
    "      --use_ratelimit           use rate limit\n"
    "\n";

}  // namespace testing_support
