#pragma once

// A client of a Unix stream socket, for the live feed's tests.

#include <chrono>
#include <filesystem>
#include <string>

namespace testing_support {

class UnixClient {
 public:
  // Connects; throws std::runtime_error when nothing listens. Reads give up after 5 s.
  explicit UnixClient(const std::filesystem::path& path);
  ~UnixClient();
  UnixClient(const UnixClient&) = delete;
  UnixClient& operator=(const UnixClient&) = delete;

  void Send(const std::string& bytes) const;
  // Tells the server that nothing more will come.
  void CloseWrite() const;
  // Everything until the server closes (or 5 s pass).
  std::string ReadUntilClosed() const;
  // Whether the server has sent something to read, waiting `timeout` at most.
  bool HasReplies(std::chrono::milliseconds timeout) const;
  // Drops what the server sends, for `timeout` at most; true once the server has closed.
  bool WaitClosed(std::chrono::milliseconds timeout) const;
  // Sends `bytes` over and over and reads nothing; true once the server has closed, false when it
  // still takes them after `timeout`.
  bool FloodUntilClosed(const std::string& bytes, std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

// Sends `lines` on a new connection, says it is done, and returns every reply.
std::string SendOverSocket(const std::filesystem::path& path, const std::string& lines);

}  // namespace testing_support
