#pragma once

#include <functional>

namespace server {

// The queue of stop signals. Once made, SIGINT and SIGTERM are caught for the rest of the process
// (so a second one during the stop does not kill it) and queued, with room for one; further
// signals are dropped.
class StopSignals {
 public:
  StopSignals();
  // Blocks until a signal is queued and returns its number.
  int Wait() const;
};

// Waits for one SIGINT or SIGTERM on `signals`, logs it and runs `action` once.
void HandleSignals(const StopSignals& signals, const std::function<void()>& action);

// The system's lower-case name of a signal: "interrupt" for SIGINT, "terminated" for SIGTERM.
const char* SignalName(int signal_number);

}  // namespace server
