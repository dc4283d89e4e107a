/*
 * Keeps process-wide totals, one atomic slot per Event, and a separate count of open connections.
 * Relaxed order suffices because each number stands alone and publishes no other data.
 */
#include "selfstats/counters.h"

#include <array>
#include <atomic>

namespace selfstats {
namespace {

// Indexed by the enumerator's value, so kEventCount must be derived from the last Event.
std::array<std::atomic<uint64_t>, kEventCount> totals{};
std::atomic<int64_t> open_connections{0};

}  // namespace

void Count(Event event, uint64_t times) {
  totals[static_cast<size_t>(event)].fetch_add(times, std::memory_order_relaxed);
}

uint64_t Total(Event event) { return totals[static_cast<size_t>(event)].load(std::memory_order_relaxed); }

void ConnectionOpened() { open_connections.fetch_add(1, std::memory_order_relaxed); }
void ConnectionClosed() { open_connections.fetch_sub(1, std::memory_order_relaxed); }
int64_t OpenConnections() { return open_connections.load(std::memory_order_relaxed); }

}  // namespace selfstats
