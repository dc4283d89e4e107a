#pragma once

// The live feed's Unix stream socket. Each connection is a stream of event lines, each applied on
// its own as it arrives; for every bad line the error goes back to the client as one line, and
// reading goes on. A client that closes its writing side gets one last line,
// {"applied":N,"refused":M}, and the connection closes. No client can wedge the server: a
// connection must bring a whole line within the idle timeout, may leave only so many reply bytes
// unread, and never holds up the stop; at the connection cap the connection idle longest makes
// room for a new one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "live/feed.h"
#include "util/error.h"
#include "util/files.h"
#include "util/thread_annotations.h"

namespace live {

class ClientStream;

struct SocketLimits {
  // A connection that brings no whole line for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
  int max_connections = 64;
  // A connection whose client leaves more reply bytes than this unread is closed.
  size_t max_unsent_bytes = 256 * 1024;
};

class SocketServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Prepares the path (see PrepareSocketPath), listens on it with mode 0660 and starts accepting.
  // `feed` must outlive the server.
  static util::Result<std::unique_ptr<SocketServer>> Listen(const std::string& path, Feed& feed, SocketLimits limits);
  // Stops at once: see Stop.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Stops accepting and removes the socket file; then every connection reads and applies what its
  // client has sent already, until `deadline` at most, and closes. Returns once all are closed.
  // Only the first call does anything.
  void Stop(Clock::time_point deadline);

 private:
  struct Client {
    explicit Client(int fd) : fd(fd) {}
    const int fd;
    Clock::time_point last_line = Clock::now();  // when its last whole line came; guarded by mutex_
    std::atomic<bool> evicted = false;           // closed to make room for a newer connection
  };
  using ClientList = std::list<Client>;

  SocketServer(std::string path, Feed& feed, SocketLimits limits, util::UniqueFd listener, util::UniqueFd stop);
  void AcceptUntilStopped();
  // Starts serving an accepted connection; at the cap, first closes the one idle longest.
  void Admit(int connection);
  // Enters the connection in `clients_` and serves it on a thread of its own.
  void StartServing(int connection) REQUIRES(mutex_);
  void Serve(ClientList::iterator client);
  // Reads and applies lines, and sends the replies, until the client is done or goes quiet, the
  // server stops, or the client is evicted.
  void Exchange(Client& client, ClientStream& stream);
  // Sends what `stream` still owes until `deadline` (or the stop, unless `stopping`).
  void Flush(int fd, ClientStream& stream, Clock::time_point deadline, bool stopping) const;
  Clock::time_point DrainDeadline();

  const std::string path_;
  Feed& feed_;
  const SocketLimits limits_;
  util::UniqueFd listener_;
  util::UniqueFd stop_;  // an eventfd that becomes readable at the stop
  std::thread acceptor_;
  util::Mutex mutex_;
  std::condition_variable all_closed_;
  ClientList clients_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;
  Clock::time_point drain_deadline_ GUARDED_BY(mutex_);
};

}  // namespace live
