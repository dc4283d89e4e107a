/*
 * Sends each message as one datagram through a socket that is opened and closed within the call,
 * so a Notifier holds nothing but the socket's name and can be copied freely. Without a name,
 * sending does nothing and succeeds.
 */
#include "systemd/notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/gotext.h"

namespace systemd {

Notifier Notifier::FromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return Notifier(name == nullptr ? "" : name);
}

util::Error Notifier::Send(std::string_view message) const {
  if (!Enabled()) return {};
  auto failed = [this](const std::string& why) { return util::Error("notify socket " + socket_name_ + ": " + why); };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool abstract = socket_name_[0] == '@';
  // The name has to leave one byte of sun_path over for a path's terminating zero: with the 108
  // bytes of Linux, 107 is the longest.
  if ((!abstract && socket_name_[0] != '/') || socket_name_.size() >= sizeof address.sun_path) {
    return failed("not a Unix socket address");
  }
  std::memcpy(address.sun_path, socket_name_.data(), socket_name_.size());
  // An abstract name starts with a zero byte and has no terminating one; a path has.
  if (abstract) address.sun_path[0] = '\0';
  // The length delimits an abstract name, so no extra byte may count: "@abc" adds 4 bytes, the
  // path "/abc" adds 5.
  auto address_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name_.size() + (abstract ? 0 : 1));

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket: " + util::ErrnoText(errno));
  ssize_t sent =
      ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), address_size);
  // Kept because close may overwrite errno.
  int send_errno = errno;
  ::close(fd);
  if (sent < 0) return failed("sendto: " + util::ErrnoText(send_errno));
  return {};
}

}  // namespace systemd
