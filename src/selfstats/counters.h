#pragma once

// Counts of the service's own work, kept for the optional self-metrics. Each is bumped where its
// event happens, by a relaxed atomic add: cheap enough to run whether or not anyone reads them.

#include <cstdint>

namespace selfstats {

enum class Event {
  kConnectionShed,          // a connection closed to make room (at the cap, or out of descriptors)
  kTlsHandshakeFailure,     // a client began a TLS handshake that did not complete
  kAuthenticationFailure,   // a request refused for missing or wrong basic-authentication credentials
  kRateLimited,             // a request to the metrics path refused by the rate limiter
  kLogWriteFailure,         // a log entry dropped because writing it failed
  kLiveLineApplied,         // a live-feed line applied to the collector
  kLiveLineRefused,         // a live-feed line refused with an error
  kStateSaveFailure,        // a save of the live feed's state file that failed
};
inline constexpr int kEventCount = static_cast<int>(Event::kStateSaveFailure) + 1;

void Count(Event event, uint64_t times = 1);
uint64_t Total(Event event);

// The number of client connections that hold a socket.
void ConnectionOpened();
void ConnectionClosed();
int64_t OpenConnections();

}  // namespace selfstats
