/*
 * Implements a blocking Unix stream client around one descriptor, which the constructor connects
 * and the destructor closes. Sending reports nothing about a broken connection; callers learn of
 * it from what they can still read, or from the two waits for a close. Those two work in opposite
 * directions: WaitClosed drains replies until the stream ends, FloodUntilClosed leaves replies
 * unread and looks for a send that fails.
 */
#include "support/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

UnixClient::UnixClient(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand on
  // failure.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to " + path.string());
  }
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

UnixClient::~UnixClient() { ::close(fd_); }

void UnixClient::Send(const std::string& bytes) const {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program. The kernel may take only part of the bytes, hence the loop.
    ssize_t written = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return;
    sent += static_cast<size_t>(written);
  }
}

void UnixClient::CloseWrite() const { ::shutdown(fd_, SHUT_WR); }

std::string UnixClient::ReadUntilClosed() const {
  std::string replies;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0;)
    replies.append(buffer, static_cast<size_t>(got));
  return replies;
}

bool UnixClient::HasReplies(std::chrono::milliseconds timeout) const {
  pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
}

bool UnixClient::WaitClosed(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, 10) <= 0) continue;
    // Zero is an orderly close and a negative result a broken connection; both count as closed.
    if (::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

bool UnixClient::FloodUntilClosed(const std::string& bytes, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // EAGAIN only means that the send buffer is full while the server is still connected. Other
    // errors, such as EPIPE, end the loop.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN) {
      pollfd wait{.fd = fd_, .events = POLLOUT, .revents = 0};
      ::poll(&wait, 1, 10);
      continue;
    }
    return true;
  }
  return false;
}

std::string SendOverSocket(const std::filesystem::path& path, const std::string& lines) {
  UnixClient client(path);
  client.Send(lines);
  client.CloseWrite();
  return client.ReadUntilClosed();
}

}  // namespace testing_support
