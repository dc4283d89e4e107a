#pragma once

// The file system side of the feed's Unix socket: its folder, and the file a previous run left.

#include <string>

#include "util/error.h"

namespace live {

// Makes the socket's folder (and its parents) when missing, and takes away a socket file that no
// process serves any more (a connection to it is refused). Anything else at the path (a file, a
// folder, a socket of any type that a process serves, one whose queue is full) is refused without
// waiting: the error says what is there.
util::Error PrepareSocketPath(const std::string& path);

}  // namespace live
