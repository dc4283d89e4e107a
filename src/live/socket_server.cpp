/*
 * Serves feed connections on a Unix stream socket: one thread accepts, and each connection gets a
 * detached thread that reads bytes into a ClientStream and sends back the replies it holds. The
 * client list, guarded by mutex_, ties them together: an entry goes in before its thread starts
 * and comes out when the thread is done, and Stop waits for the list to empty. Stop wakes waiting
 * threads through an eventfd that is written once and not read, so it stays readable for all of
 * them.
 */
#include "live/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "live/client_stream.h"
#include "live/socket_path.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "util/gotext.h"

namespace live {
namespace {

using Clock = SocketServer::Clock;

// Reads errno itself, so it must be called right after the failing call.
util::Error SocketError(const std::string& path, std::string_view op) {
  return util::Error("live socket " + path + ": " + std::string(op) + ": " + util::ErrnoText(errno));
}

enum class Woken { kReady, kTimedOut, kStopped };

// Waits until `fd` has one of `events` (`revents` says which), `stop_fd` is readable (when it is
// not -1) or `deadline` passes.
Woken Wait(int fd, short events, int stop_fd, Clock::time_point deadline, short& revents) {
  pollfd waits[2] = {{.fd = fd, .events = events, .revents = 0}, {.fd = stop_fd, .events = POLLIN, .revents = 0}};
  while (true) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of timing out early. A deadline already
    // passed is clamped to 0, and poll only looks. Worked out again after EINTR, so signals do not
    // lengthen the wait.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int ready = ::poll(waits, stop_fd < 0 ? 1 : 2, static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Woken::kTimedOut;
    // A stop wins over a ready `fd`. Without a `stop_fd` poll gets one entry, and this revents
    // stays 0.
    if (waits[1].revents != 0) return Woken::kStopped;
    revents = waits[0].revents;
    return Woken::kReady;
  }
}

// Sends what the socket takes now, and drops it from `bytes`; false when the connection failed.
bool SendSome(int fd, std::string& bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE, which by default
  // ends the process. A full socket buffer (EAGAIN) is no failure: the bytes stay for the next
  // try. If 4 of 10 bytes go out, the last 6 remain.
  ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) return errno == EAGAIN || errno == EINTR;
  bytes.erase(0, static_cast<size_t>(sent));
  return true;
}

}  // namespace

util::Result<std::unique_ptr<SocketServer>> SocketServer::Listen(const std::string& path, Feed& feed,
                                                                 SocketLimits limits) {
  if (util::Error error = PrepareSocketPath(path)) return error;
  util::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return SocketError(path, "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return SocketError(path, "bind");
  }
  // Engines reach the socket through the service's group.
  if (::chmod(path.c_str(), 0660) != 0) return SocketError(path, "chmod");
  // Connects are refused until this call, so nobody gets in before the file has its mode.
  if (::listen(listener.get(), SOMAXCONN) != 0) return SocketError(path, "listen");
  util::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.get() < 0) return SocketError(path, "eventfd");
  std::unique_ptr<SocketServer> server(new SocketServer(path, feed, limits, std::move(listener), std::move(stop)));
  // Started last, on the finished object. The raw pointer still holds when the unique_ptr moves.
  server->acceptor_ = std::thread([raw = server.get()] { raw->AcceptUntilStopped(); });
  return server;
}

SocketServer::SocketServer(std::string path, Feed& feed, SocketLimits limits, util::UniqueFd listener,
                           util::UniqueFd stop)
    : path_(std::move(path)), feed_(feed), limits_(limits), listener_(std::move(listener)), stop_(std::move(stop)) {}

// Without an earlier Stop the drain deadline is now, so clients get no time to drain.
SocketServer::~SocketServer() { Stop(Clock::now()); }

void SocketServer::Stop(Clock::time_point deadline) {
  {
    util::MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Set before the eventfd is written, so that a woken thread finds it in DrainDeadline.
    drain_deadline_ = deadline;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof(one));
  // Joined first: the acceptor uses the listener until it ends, and after that no new client can
  // enter the list waited on below.
  acceptor_.join();
  listener_.reset();
  ::unlink(path_.c_str());
  util::MutexLock lock(mutex_);
  lock.Wait(all_closed_, [this]() REQUIRES(mutex_) { return clients_.empty(); });
}

Clock::time_point SocketServer::DrainDeadline() {
  util::MutexLock lock(mutex_);
  return drain_deadline_;
}

void SocketServer::AcceptUntilStopped() {
  short ignored = 0;
  while (Wait(listener_.get(), POLLIN, stop_.get(), Clock::time_point::max(), ignored) == Woken::kReady) {
    int connection = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) Admit(connection);
  }
  // Clients that connected before the stop may have sent lines already: they are read too, as far
  // as the cap allows.
  while (true) {
    // The listener does not block, so an empty queue ends the loop with EAGAIN.
    int connection = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) break;
    util::MutexLock lock(mutex_);
    // Nobody is evicted at this stage: at the cap the new connection is closed and accepting ends.
    if (clients_.size() >= static_cast<size_t>(limits_.max_connections)) {
      ::close(connection);
      break;
    }
    StartServing(connection);
  }
}

void SocketServer::Admit(int connection) {
  util::MutexLock lock(mutex_);
  // Evicted clients stay listed until their threads end but no longer count: with a cap of 2, the
  // list can hold 3 for a while.
  auto open = std::ranges::count_if(clients_, [](const Client& client) { return !client.evicted; });
  if (open >= limits_.max_connections) {
    // The one whose last line is the oldest gives the least; a feeder at work is the last to go.
    auto idlest = std::ranges::min_element(clients_, [](const Client& a, const Client& b) {
      // Evicted clients sort last: with one evicted at time 1 and two open at 5 and 9, the one at
      // 5 is picked.
      return !a.evicted && (b.evicted || a.last_line < b.last_line);
    });
    // Set before the shutdown, which wakes the client's thread, so that the thread finds the flag.
    idlest->evicted = true;
    ::shutdown(idlest->fd, SHUT_RDWR);
    static logging::LimitedLines evictions("live socket connections closed at the cap", logging::Level::kWarning);
    if (evictions.Allow()) {
      logging::Warnf("live socket %s: %d connections open, the cap; closed the one idle longest", path_,
                     limits_.max_connections);
    }
  }
  StartServing(connection);
}

void SocketServer::StartServing(int connection) {
  // Both callers hold mutex_. The thread keeps an iterator to its entry, so adding or erasing
  // other entries must leave it valid.
  clients_.emplace_back(connection);
  std::thread([this, client = std::prev(clients_.end())] { Serve(client); }).detach();
}

void SocketServer::Serve(ClientList::iterator client) {
  {
    // The stream is destroyed before the client leaves the list, since the server may be gone soon
    // after that.
    ClientStream stream(feed_, "socket " + path_, limits_.max_unsent_bytes);
    Exchange(*client, stream);
  }
  util::MutexLock lock(mutex_);
  int fd = client->fd;
  // Closed only once out of the list, so that an eviction never shuts a reused descriptor down.
  clients_.erase(client);
  ::close(fd);
  // Notified under the lock, so that Stop cannot return and let the server be destroyed during
  // this call.
  all_closed_.notify_all();
}

void SocketServer::Exchange(Client& client, ClientStream& stream) {
  const int fd = client.fd;
  Clock::time_point deadline = Clock::now() + limits_.idle_timeout;
  bool stopping = false;
  while (!client.evicted) {
    if (stream.overflowed()) {
      static logging::LimitedLines unread("live socket clients that read no replies", logging::Level::kWarning);
      if (unread.Allow()) {
        logging::Warnf("live socket %s: closed a connection that left %d bytes of replies unread", path_,
                       stream.unsent().size());
      }
      return;
    }
    // Once stopping, only what the client has sent already is read: no wait.
    if (stopping && Clock::now() >= deadline) return;
    // POLLOUT is asked for only with replies to send; otherwise a writable socket would end every
    // wait at once.
    short events = stream.unsent().empty() ? POLLIN : POLLIN | POLLOUT;
    short revents = 0;
    // Once stopping, the eventfd is left out because it stays readable and would be reported each
    // time. A deadline of now makes the wait a mere look, and finding nothing ends the connection.
    switch (Wait(fd, events, stopping ? -1 : stop_.get(), stopping ? Clock::now() : deadline, revents)) {
      case Woken::kReady: break;
      case Woken::kTimedOut: return;
      case Woken::kStopped:
        stopping = true;
        deadline = DrainDeadline();
        continue;
    }
    if ((revents & POLLOUT) != 0 && !SendSome(fd, stream.unsent())) return;
    // A hangup or an error goes on to recv, which tells whether bytes, the end or a failure comes
    // next.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    std::span<char> room = stream.Room();
    ssize_t got = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // The shutdown of an eviction can also make recv return 0; without this check a cut-off line
    // would be finished as if the client had ended it.
    if (got < 0 || client.evicted) return;
    // The client may have closed only its sending side, so it still gets its remaining replies.
    if (got == 0) {
      stream.Finish();
      Flush(fd, stream, deadline, stopping);
      return;
    }
    // Other reads leave the deadline alone, so a client cannot stay connected just by sending
    // bytes for which Take returns 0.
    if (stream.Take(static_cast<size_t>(got)) > 0 && !stopping) {
      deadline = Clock::now() + limits_.idle_timeout;
      util::MutexLock lock(mutex_);
      client.last_line = Clock::now();
    }
  }
}

// Gives up at the deadline, or at once when a stop arrives during the wait. If the stop came
// earlier, it has until the drain deadline. An eviction ends it too, as sending fails after the
// shutdown.
void SocketServer::Flush(int fd, ClientStream& stream, Clock::time_point deadline, bool stopping) const {
  while (!stream.unsent().empty()) {
    short revents = 0;
    if (Wait(fd, POLLOUT, stopping ? -1 : stop_.get(), deadline, revents) != Woken::kReady) return;
    if (!SendSome(fd, stream.unsent())) return;
  }
}

}  // namespace live
