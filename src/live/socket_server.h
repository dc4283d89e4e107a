#pragma once

// The live feed's Unix stream socket. Each connection is a stream of event lines, each applied on
// its own as it arrives; for every bad line the error goes back to the client as one line, and
// reading goes on. A connection is read in large chunks and its lines split in place; the errors of
// one chunk go back in one write. A connection with nothing to read for the idle timeout is closed,
// and past the connection cap a new one is closed at once, with one line saying why.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "live/feed.h"
#include "util/error.h"
#include "util/files.h"

namespace live {

struct SocketLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
  int max_connections = 64;
};

class SocketServer {
 public:
  // Prepares the path (see PrepareSocketPath), listens on it with mode 0660 and starts accepting.
  // `feed` must outlive the server.
  static util::Result<std::unique_ptr<SocketServer>> Listen(const std::string& path, Feed& feed, SocketLimits limits);
  // Stops: see Stop.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Closes the listener and every connection (a line being applied is finished first), waits for
  // them, and removes the socket file. Only the first call does anything.
  void Stop();

 private:
  SocketServer(std::string path, Feed& feed, SocketLimits limits, util::UniqueFd listener, util::UniqueFd stop);
  void AcceptUntilStopped();
  void Serve(int connection);
  // Waits until `fd` can be read; false at the stop or after `timeout_ms` (-1: no time-out).
  bool WaitReadable(int fd, int timeout_ms) const;
  int IdleTimeoutMs() const { return static_cast<int>(limits_.idle_timeout.count()); }
  // Sends all of `bytes`; false when the client does not take them within the idle timeout.
  bool SendAll(int fd, std::string& bytes) const;

  const std::string path_;
  Feed& feed_;
  const SocketLimits limits_;
  util::UniqueFd listener_;
  util::UniqueFd stop_;  // an eventfd that becomes readable at the stop
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_
  std::condition_variable all_closed_;
  int connections_ = 0;
  bool stopped_ = false;
};

}  // namespace live
