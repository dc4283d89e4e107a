#pragma once

#include <functional>

namespace server {

// Waits for one SIGINT or SIGTERM and runs `action` once. From the moment it is called until the
// process ends, both signals are caught (so a second one during the stop does not kill the
// process); only the first one is acted on. Blocks the calling thread until that first signal.
void HandleSignals(const std::function<void()>& action);

// The system's lower-case name of a signal: "interrupt" for SIGINT, "terminated" for SIGTERM.
const char* SignalName(int signal_number);

}  // namespace server
