#pragma once

// The file system side of the feed's Unix socket: its folder, and the file a previous run left.

#include <string>

#include "util/error.h"

namespace live {

// Makes the socket's folder (and its parents) when missing, and takes away a socket file that no
// process listens on any more. Anything else at the path (a file, a folder, a socket that a
// running process still serves) is refused: the error says what is there.
util::Error PrepareSocketPath(const std::string& path);

}  // namespace live
