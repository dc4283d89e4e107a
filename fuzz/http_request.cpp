// Raw request bytes sent to the whole service, which runs in this process on a loopback port:
// request parsing, routing, every handler and the response framing. For each input the client
// opens a connection, sends the bytes, says it is done, reads until the service closes, and checks
// that the service has no more threads than when it was idle.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "logging/setup.h"
#include "metrics/sample_data.h"
#include "server/server.h"
#include "support.h"

namespace {

// A service that has not answered or closed for this long is taken to hang.
constexpr int kStallMilliseconds = 10000;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A file descriptor closed on destruction.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) Fail("socket");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  // libFuzzer's timer signal can interrupt a connect; the connection then completes on its own,
  // and its outcome is read once the socket can be written.
  bool Connect(uint16_t port) const {
    sockaddr_in address = Loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINTR) return false;
    pollfd writable{fd_, POLLOUT, 0};
    int ready = 0;
    while ((ready = ::poll(&writable, 1, kStallMilliseconds)) < 0) {
      if (errno != EINTR) return false;
    }
    if (ready == 0) return false;  // still connecting after the stall limit
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }

 private:
  int fd_;
};

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Waits until the process has no more than `count` threads.
void WaitForThreadCount(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallMilliseconds);
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the service has more threads than when idle after %d ms\n", kStallMilliseconds);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// The number of threads once it has stayed the same for a while: the fuzzer's and the idle service's.
size_t SettledThreadCount() {
  size_t count = ThreadCount();
  for (int unchanged = 0; unchanged < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = ThreadCount();
    unchanged = now == count ? unchanged + 1 : 0;
    count = now;
  }
  return count;
}

// A loopback port that the system just handed out and took back.
uint16_t FreePort() {
  Socket socket;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("bind");
  }
  return ntohs(address.sin_port);
}

struct RunningService {
  uint16_t port;
  size_t idle_threads;  // of the whole process, while no connection is open
};

// Sets the service up from a configuration file in a scratch folder and serves on a thread of its
// own for the rest of the process.
RunningService StartService() {
  static const fuzz::ScratchFolder folder("http");
  const uint16_t port = FreePort();
  const std::string config_path = folder.path() + "/config.yaml";
  std::ofstream(config_path) << "address: 127.0.0.1\nport: " << port << "\nlog:\n  log_path: " << folder.path()
                             << "/exporter.log\n";

  std::vector<std::string> arguments = {"zelq_exporter", "--config=" + config_path};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  cli::SetProcessArguments(static_cast<int>(argv.size()), argv.data());

  logging::InitDefaultLog();
  // Never destroyed: connection threads use it until the process ends.
  server::Server* service = server::NewServer("zelq_exporter", "1.0.0", metrics::NewSampleCollector()).release();
  if (util::Error error = service->SetUp()) {
    std::fprintf(stderr, "set-up failed: %s\n", error.Text().c_str());
    std::abort();
  }
  std::thread([service] {
    util::Error error = service->Run();
    std::fprintf(stderr, "serving ended: %s\n", error ? error.Text().c_str() : "without error");
    std::abort();
  }).detach();

  for (int attempt = 0; attempt < 1000; attempt++) {
    if (Socket().Connect(port)) return {port, SettledThreadCount()};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "the service does not listen on port %d\n", port);
  std::abort();
}

// Sends `request`, then half-closes; reads while sending so that neither side can block the other.
std::string Exchange(uint16_t port, std::string_view request) {
  Socket socket;
  if (!socket.Connect(port)) Fail("connect");
  std::string received;
  bool sending = true;
  while (true) {
    if (sending && request.empty()) {
      ::shutdown(socket.fd(), SHUT_WR);
      sending = false;
    }
    pollfd ready{socket.fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, kStallMilliseconds) == 0) {
      std::fprintf(stderr, "the service neither answered nor closed within %d ms\n", kStallMilliseconds);
      std::abort();
    }
    if (sending && (ready.revents & POLLOUT)) {
      const ssize_t sent = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        request.remove_prefix(static_cast<size_t>(sent));
      } else if (errno != EAGAIN && errno != EINTR) {
        // The service closed early and takes no more; what it answered is still to be read.
        request = {};
      }
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t count = ::recv(socket.fd(), buffer, sizeof buffer, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      received.append(buffer, static_cast<size_t>(count));
    }
  }
  // Closing with a reset leaves no TIME_WAIT behind, which thousands of connections a second would pile up.
  linger reset{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RunningService service = StartService();
  const std::string answer = Exchange(service.port, fuzz::AsText(data, size));
  WaitForThreadCount(service.idle_threads);
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "the answer does not begin with a status line: %.80s\n", answer.c_str());
    std::abort();
  }
  return 0;
}
