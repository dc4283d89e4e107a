#pragma once

namespace util {

// Raises the soft limit on open files to the hard limit, as Go programs do at start: a service
// that holds many connections should not fail at the low soft limit that systemd sets by default.
void RaiseOpenFileLimit();

}  // namespace util
