#pragma once

#include <vector>

namespace systemd {

// The listening sockets that the service manager passed to this process (socket activation):
// $LISTEN_FDS descriptors from 3 on, when $LISTEN_PID is this process. Changes nothing.
std::vector<int> PassedListenSockets();

// The passed listening sockets, taken: marks them close-on-exec and removes LISTEN_PID,
// LISTEN_FDS and LISTEN_FDNAMES from the environment, so that no child process takes them for
// its own.
std::vector<int> TakeListenSockets();

}  // namespace systemd
