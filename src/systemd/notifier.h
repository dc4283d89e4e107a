#pragma once

// Messages to the service manager: readiness, stopping, a short status and watchdog pings, each a
// datagram of "NAME=value" lines to the socket that $NOTIFY_SOCKET names. The protocol is this one
// datagram, so it is written here instead of linking libsystemd: Debian ships that only as a
// shared library, with compression and crypto libraries behind it, and the service links
// statically.

#include <string>
#include <string_view>

#include "util/error.h"

namespace systemd {

class Notifier {
 public:
  // The socket that $NOTIFY_SOCKET names: a path, or "@name" in the abstract namespace.
  static Notifier FromEnvironment();
  explicit Notifier(std::string socket_name) : socket_name_(std::move(socket_name)) {}

  // False when no socket is named: Send then does nothing.
  bool Enabled() const { return !socket_name_.empty(); }
  // Sends `message`, such as "READY=1\nSTATUS=Serving".
  util::Error Send(std::string_view message) const;

 private:
  std::string socket_name_;
};

}  // namespace systemd
