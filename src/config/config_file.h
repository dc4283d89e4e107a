#pragma once

// The two readings of the configuration file during set-up.

#include <string>

#include "config/records.h"
#include "util/error.h"

namespace config {

// Reads the file at `path` into `target` and logs the outcome. A file that cannot be read or
// decoded is logged and leaves `target` as decoding left it; this never fails.
void LoadConfig(const std::string& path, Config& target);

// Reads the first document of the file at `path` into `target`. A path whose status cannot be
// queried is logged and counts as success; a file that cannot be opened is logged and returned;
// a stream without any document gives the error "EOF".
util::Error Unpack(const std::string& path, Settings& target);

}  // namespace config
