#pragma once

#include <functional>

namespace server {

// The queue of the signals the service acts on. Once made, SIGINT, SIGTERM, SIGHUP, SIGUSR1 and
// SIGUSR2 are caught for the rest of the process (so a second stop signal during the stop does not
// kill it) and queued; a signal that finds the queue full is dropped.
class SignalQueue {
 public:
  SignalQueue();
  // Blocks until a signal is queued and returns its number.
  int Wait() const;
};

// Lets SIGHUP, SIGUSR1 and SIGUSR2 do nothing until a SignalQueue catches them: by default they
// would end the process.
void IgnoreReloadSignals();

// What the service does on its signals.
struct SignalActions {
  std::function<void()> stop;    // SIGINT or SIGTERM: run once, after which no signal is waited for
  std::function<void()> reopen;  // SIGHUP: reopen the log file and check the TLS files
};

// Logs each signal queued on `signals` and acts on it, until the first SIGINT or SIGTERM; SIGUSR1 and
// SIGUSR2 are logged and ignored.
void HandleSignals(const SignalQueue& signals, const SignalActions& actions);

// The system's lower-case name of a signal: "interrupt" for SIGINT, "terminated" for SIGTERM.
const char* SignalName(int signal_number);

}  // namespace server
