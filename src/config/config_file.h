#pragma once

// The two readings of the configuration file during set-up.

#include <string>

#include "config/records.h"
#include "util/error.h"

namespace config {

// Reads the file at `path` into `target` and logs the outcome. A file that cannot be read or
// decoded is logged and leaves `target` as decoding left it. It fails only when such a file may
// have asked for a web configuration (TLS, passwords) that is now lost, since the service must not
// start public then: when what could be read of it names web_config_file without that value having
// been decoded, or when it exists and may hold settings (it is neither missing nor a folder) but
// not a byte of it can be read.
util::Error LoadConfig(const std::string& path, Config& target);

// Reads the first document of the file at `path` into `target`. A path whose status cannot be
// queried is logged and counts as success; a file that cannot be opened is logged and returned;
// a stream without any document gives the error "EOF".
util::Error Unpack(const std::string& path, Settings& target);

}  // namespace config
