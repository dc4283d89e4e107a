/*
 * Binds a datagram socket at construction, so messages sent before Receive is called wait in the
 * kernel's queue; each Receive takes one of them.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace testing_support {

NotifySocket::NotifySocket(std::string name) : name_(std::move(name)), fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name_.data(), name_.size());
  bool abstract = name_[0] == '@';
  if (abstract) address.sun_path[0] = '\0';
  // An abstract name is delimited by its length alone, so a counted NUL would become part of it:
  // "@ab" adds 3 bytes to the offset, the path "/ab" adds 4 with its terminator.
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + (abstract ? 0 : 1));
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    throw std::runtime_error("cannot bind the notification socket " + name_);
  }
}

std::optional<std::string> NotifySocket::Receive(std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  char buffer[4096];
  ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
  if (size < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace testing_support
