#pragma once

// A datagram socket of the test's own that stands in for the service manager's notification socket.

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

class NotifySocket {
 public:
  // `name` is a path or "@name" in the abstract namespace, as $NOTIFY_SOCKET holds it.
  explicit NotifySocket(std::string name);
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& name() const { return name_; }
  // The next message, or nullopt when none arrives within `wait`.
  std::optional<std::string> Receive(std::chrono::milliseconds wait);

 private:
  std::string name_;
  int fd_;
};

}  // namespace testing_support
