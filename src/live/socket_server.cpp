#include "live/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "live/line_reader.h"
#include "live/socket_path.h"
#include "logging/logger.h"
#include "util/gotext.h"

namespace live {
namespace {

// How much one read may bring: many lines per system call.
constexpr size_t kReadChunk = 256 * 1024;

util::Error SocketError(const std::string& path, std::string_view op) {
  return util::Error("live socket " + path + ": " + std::string(op) + ": " + util::ErrnoText(errno));
}

}  // namespace

util::Result<std::unique_ptr<SocketServer>> SocketServer::Listen(const std::string& path, Feed& feed,
                                                                 SocketLimits limits) {
  if (util::Error error = PrepareSocketPath(path)) return error;
  util::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return SocketError(path, "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return SocketError(path, "bind");
  }
  // Engines reach the socket through the service's group.
  if (::chmod(path.c_str(), 0660) != 0) return SocketError(path, "chmod");
  if (::listen(listener.get(), SOMAXCONN) != 0) return SocketError(path, "listen");
  util::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.get() < 0) return SocketError(path, "eventfd");
  std::unique_ptr<SocketServer> server(new SocketServer(path, feed, limits, std::move(listener), std::move(stop)));
  server->acceptor_ = std::thread([raw = server.get()] { raw->AcceptUntilStopped(); });
  return server;
}

SocketServer::SocketServer(std::string path, Feed& feed, SocketLimits limits, util::UniqueFd listener,
                           util::UniqueFd stop)
    : path_(std::move(path)), feed_(feed), limits_(limits), listener_(std::move(listener)), stop_(std::move(stop)) {}

SocketServer::~SocketServer() { Stop(); }

void SocketServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof(one));
  acceptor_.join();
  std::unique_lock lock(mutex_);
  all_closed_.wait(lock, [this] { return connections_ == 0; });
  ::unlink(path_.c_str());
}

bool SocketServer::WaitReadable(int fd, int timeout_ms) const {
  pollfd waits[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
  while (true) {
    int ready = ::poll(waits, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && waits[1].revents == 0;
  }
}

void SocketServer::AcceptUntilStopped() {
  while (WaitReadable(listener_.get(), -1)) {
    int connection = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    if (connections_ >= limits_.max_connections) {
      static constexpr std::string_view kFull = "too many connections\n";
      [[maybe_unused]] ssize_t written = ::send(connection, kFull.data(), kFull.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(connection);
      logging::Warnf("live socket %s: connection refused at the cap of %d", path_, limits_.max_connections);
      continue;
    }
    connections_++;
    std::thread([this, connection] { Serve(connection); }).detach();
  }
}

bool SocketServer::SendAll(int fd, std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      sent += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return false;
    pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&wait, 1, IdleTimeoutMs()) <= 0) return false;
  }
  bytes.clear();
  return true;
}

void SocketServer::Serve(int connection) {
  util::UniqueFd fd(connection);
  LineReader reader(Feed::kMaxLineBytes, kReadChunk);
  std::string replies;
  // The lines of one read are applied together, after it.
  std::vector<Feed::NumberedLine> run;
  auto apply = [&run](std::string_view line, int64_t number) { run.push_back({line, number}); };
  auto apply_run = [this, &run, &replies] {
    feed_.ApplyLines(run, replies);
    run.clear();
  };
  auto overlong = [&](int64_t number) {
    apply_run();
    replies += "line " + std::to_string(number) + ": longer than " + std::to_string(Feed::kMaxLineBytes) + " bytes\n";
  };
  while (WaitReadable(fd.get(), IdleTimeoutMs())) {
    std::span<char> room = reader.Room();
    ssize_t got = ::recv(fd.get(), room.data(), room.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) reader.Finish(apply);
      apply_run();
      SendAll(fd.get(), replies);
      break;
    }
    reader.Take(static_cast<size_t>(got), apply, overlong);
    apply_run();
    if (!SendAll(fd.get(), replies)) break;
  }
  fd.reset();
  std::lock_guard lock(mutex_);
  connections_--;
  all_closed_.notify_all();
}

}  // namespace live
