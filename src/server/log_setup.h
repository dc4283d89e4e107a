#pragma once

// The service's log: the rotating log file that the configuration's log block describes.

#include <memory>

#include "config/records.h"
#include "logging/file_rotator.h"
#include "util/error.h"

namespace server {

// Makes the rotating writer and switches the logger to it with the configured level. A size that
// does not parse is logged and returned; the logger is then left as it was.
util::Result<std::shared_ptr<logging::FileRotator>> SetUpLogFile(const config::LogConfig& log);

}  // namespace server
