/*
 * Turns the service's lifecycle steps into notification datagrams; a send that fails is logged as
 * a warning and is not reported to the caller.
 */
#include "server/service_manager.h"

#include "logging/logger.h"
#include "systemd/watchdog.h"

namespace server {

ServiceManager::ServiceManager() : notifier_(systemd::Notifier::FromEnvironment()) {}

ServiceManager::~ServiceManager() = default;

void ServiceManager::Ready(LoopsTurn loops_turn) {
  if (!notifier_.Enabled()) return;
  Send("READY=1\nSTATUS=Serving");
  // Constructing the watchdog starts its thread, which may ping at once, from its own copy of the
  // notifier.
  if (auto interval = systemd::WatchdogInterval()) {
    watchdog_ = std::make_unique<systemd::Watchdog>(notifier_, *interval, std::move(loops_turn));
  }
}

void ServiceManager::Stopping() { Send("STOPPING=1\nSTATUS=Stopping"); }

void ServiceManager::Send(const char* message) const {
  if (util::Error error = notifier_.Send(message)) logging::Warnf("systemd notification failed: %v", error);
}

}  // namespace server
