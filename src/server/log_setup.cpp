/*
 * Parses the size limit before touching the logger, then builds the rotator and installs it, so a
 * bad size leaves by the early return.
 */
#include "server/log_setup.h"

#include <cstdint>

#include "config/byte_size.h"
#include "logging/logger.h"
#include "logging/setup.h"

namespace server {

util::Result<std::shared_ptr<logging::FileRotator>> SetUpLogFile(const config::LogConfig& log) {
  util::Result<uint64_t> size = config::ParseByteSize(log.MaxSize);
  if (!size.ok()) {
    logging::Errorf("Parsing log size failed: %v", size.error);
    return size.error;
  }
  // Counts beyond the signed range mean "no size limit" to the rotator.
  int64_t max_size = size.value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size.value);
  std::shared_ptr<logging::FileRotator> file = logging::NewFileRotator(log.LogPath, max_size, log.MaxAge);
  // Passed without a move, because the same rotator is also returned to the caller.
  logging::Init(file, log.Level);
  return file;
}

}  // namespace server
