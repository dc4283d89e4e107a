/*
 * Helpers that start a program under test, talk to it over loopback and clean up after it. Service
 * ties them together: it picks a port, writes a configuration into a scratch folder, spawns the
 * binary and waits until the port accepts connections. Process sends the child's output to files
 * in its own scratch folder and remembers the exit status once the child is reaped. The HTTP
 * helpers open a new connection for each exchange and work on raw bytes, so tests see what was
 * really sent.
 */
#include "support/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "zelq-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner back full access in case a test took it away, without which the contents could
  // not be removed. The error code keeps both calls from throwing in a destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::Write(const std::string& name, const std::string& content) const {
  fs::path file = path_ / name;
  // `name` may contain folders, such as "a/b.yaml".
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller can use the file.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

namespace {

// Owns one TCP descriptor and closes it on every way out, exceptions included. Copying is disabled
// because two owners would close the same descriptor.
class Socket {
 public:
  // Close-on-exec keeps the descriptor out of spawned children, which could otherwise hold a
  // connection open after the test has closed it.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reports failure as false, so that WaitForPort can retry while the request helpers throw.
bool Connect(const Socket& socket, int port) {
  sockaddr_in address = Loopback(port);
  return ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// connection closed by the peer into an error return instead of a SIGPIPE that would end the test
// program.
void SendAll(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Returns whatever has arrived when the peer closes, an error occurs or the time is up; the caller
// cannot tell which. The timeout covers the whole exchange, so a peer that sends slowly does not
// extend it.
std::string ReceiveUntilClosed(const Socket& socket, std::chrono::milliseconds timeout) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poll_fd{socket.fd(), POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Decodes a chunked body; returns the bytes that follow the last chunk untouched when malformed.
std::string Dechunk(const std::string& raw) {
  std::string body;
  size_t at = 0;
  while (at < raw.size()) {
    size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // The size is hexadecimal, "1a" being 26, and stoul stops at the first other character, so a
    // chunk extension after ";" is ignored.
    size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    body += raw.substr(line_end + 2, size);
    // Skips the size line's end, the data and the line end after it. In "5\r\nhello\r\n0\r\n\r\n"
    // line_end is 1, so the next size is at 1 + 2 + 5 + 2 = 10.
    at = line_end + 2 + size + 2;
  }
  return body;
}

// The first port of the kernel's ephemeral range: ports from there up are also handed out as the
// local end of outgoing connections, so a test service there could find its port taken by a
// scrape's connection, and a connect to it while nothing listens could even connect to itself.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Linux's usual default, kept when the file cannot be opened.
  int first = 32768;
  range >> first;
  return first;
}

}  // namespace

// Each test process takes its ports from a block of its own, chosen by its process id, below the
// ephemeral range: two tests running side by side then never pick the same port in the moment
// between one's check and its service's bind, and no outgoing connection takes it meanwhile.
int FreePort() {
  constexpr int kFirstPort = 10000, kBlockSize = 60;
  // With the range starting at 32768 this is 22768 / 60 = 379 blocks. At least one is kept, as a
  // range starting lower would otherwise lead to a modulo by zero.
  static const int blocks = std::max(1, (FirstEphemeralPort() - kFirstPort) / kBlockSize);
  // Shared by all calls in the process, so successive calls move on through the block instead of
  // returning the port just given out, which may not be bound yet.
  static std::atomic<int> next{0};
  // With 379 blocks, process 1000 gets block 242 and so ports 24520 to 24579.
  const int block_start = kFirstPort + static_cast<int>(getpid() % blocks) * kBlockSize;
  for (int attempt = 0; attempt < kBlockSize; attempt++) {
    int port = block_start + next++ % kBlockSize;
    Socket socket;
    sockaddr_in address = Loopback(port);
    // Binding to all interfaces also detects a port that is taken on an address other than
    // loopback.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The probe socket closes on return, which frees the port for the service to bind.
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return port;
  }
  throw std::runtime_error("no free port found");
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
                 std::optional<fs::path> working_dir) {
  // The child inherits this process's environment, with the entries of `env` added or replacing
  // those of the same name.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (auto& [key, value] : env) environment[key] = value;
  std::vector<std::string> env_texts;
  for (auto& [key, value] : environment) env_texts.push_back(key + "=" + value);

  // These arrays point into `argv` and `env_texts`, which must therefore stay unchanged until
  // posix_spawn returns. Both end with a null pointer, as exec requires.
  std::vector<char*> argv_pointers;
  for (auto& arg : argv) argv_pointers.push_back(arg.data());
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (auto& text : env_texts) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With files instead of pipes the child cannot block on a full pipe that nobody reads, and its
  // output can be read while it still runs.
  posix_spawn_file_actions_addopen(&actions, 1, (dir_.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  // The child starts with default signal dispositions and nothing blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
  // itself and does not report through errno.
  int error = posix_spawn(&pid_, argv_pointers[0], &actions, &attributes, argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("posix_spawn failed: " + std::string(strerror(error)));
}

Process::~Process() {
  // Once a status is stored the child has been reaped and its id may belong to another process, so
  // it must not be signalled.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
}

void Process::Signal(int signal_number) const { ::kill(pid_, signal_number); }

// Also reaps the child when it has ended. A child can be reaped only once, so the status is stored
// and later calls answer from it.
bool Process::Running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // Uses the shell's convention for a death by signal: SIGTERM, 15, gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Polls until the child ends; past the deadline it kills the child and reports 137, which is 128 +
// 9. The output is read after that, so it includes all that the child itself wrote. Calling it
// again returns the stored status at once.
ProcessResult Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = 128 + SIGKILL;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {status_.value_or(-1), Stdout(), Stderr()};
}

std::string Process::Stdout() const { return ReadFile(dir_.path() / "stdout"); }
std::string Process::Stderr() const { return ReadFile(dir_.path() / "stderr"); }

ProcessResult RunToEnd(std::vector<std::string> argv, std::map<std::string, std::string> env,
                       std::chrono::milliseconds timeout) {
  Process process(std::move(argv), std::move(env));
  return process.Wait(timeout);
}

// Names compare without regard to case, and the first of several equal headers wins.
std::optional<std::string> HttpResponse::Header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (Lower(field) == Lower(name)) return value;
  }
  return std::nullopt;
}

HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  // "Connection: close" matters: ReceiveUntilClosed finds the end of the response by the server
  // closing, and a connection kept alive would cost the full 30 s.
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  Socket socket;
  if (!Connect(socket, port)) throw std::runtime_error("connect failed");
  SendAll(socket, request);
  std::string raw = ReceiveUntilClosed(socket, std::chrono::seconds(30));

  HttpResponse response;
  size_t head_end = raw.find("\r\n\r\n");
  // Also reached when the server closes without answering or the time runs out; the message
  // carries what did arrive.
  if (head_end == std::string::npos) throw std::runtime_error("incomplete response: " + raw);
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200.
  response.status = std::stoi(line.substr(line.find(' ') + 1, 3));
  while (std::getline(head, line)) {
    // getline splits at "\n" and leaves the "\r" on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value_start = line.find_first_not_of(' ', colon + 1);
    response.headers.emplace_back(line.substr(0, colon),
                                  value_start == std::string::npos ? "" : line.substr(value_start));
  }
  std::string body = raw.substr(head_end + 4);
  auto encoding = response.Header("Transfer-Encoding");
  // Content-Length is not compared with the body, so a body cut short is returned as it came.
  response.body = encoding && Lower(*encoding) == "chunked" ? Dechunk(body) : body;
  return response;
}

// Sends the bytes as given, so a test can send malformed requests or several at once, and returns
// the answer undecoded, headers included.
std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  Socket socket;
  if (!Connect(socket, port)) throw std::runtime_error("connect failed");
  SendAll(socket, bytes);
  return ReceiveUntilClosed(socket, timeout);
}

std::string StreamExchange(int port, const std::string& head, char filler, size_t filler_bytes) {
  Socket socket;
  if (!Connect(socket, port)) throw std::runtime_error("connect failed");
  SendAll(socket, head);
  const std::string piece(64 * 1024, filler);
  // Sends whole pieces of 65536 bytes, so the total is rounded up: 100000 filler bytes become
  // 131072.
  for (size_t sent = 0; sent < filler_bytes; sent += piece.size()) {
    // A failed send ends the loop without an exception, because a server may refuse a large body
    // and close early; the answer it gave is then still read.
    if (::send(socket.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
  }
  return ReceiveUntilClosed(socket, std::chrono::seconds(5));
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a new socket, since one whose connect failed is not reliably reusable. The
    // successful one is closed straight away, so the server sees a connection without a request.
    Socket socket;
    if (Connect(socket, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Service::Service(const std::string& extra_yaml, std::vector<std::string> extra_args,
                 std::map<std::string, std::string> env)
    : port_(FreePort()) {
  // `extra_yaml` comes right after the log block: lines indented by two spaces add to "log",
  // unindented ones start new top-level keys.
  std::string yaml = "address: 127.0.0.1\nport: " + std::to_string(port_) +
                     "\nlog:\n  log_path: " + log_path().string() + "\n" + extra_yaml;
  fs::path config = dir_.Write("config.yaml", yaml);
  std::vector<std::string> argv = {ZELQ_EXPORTER_BINARY, "--config=" + config.string()};
  // Extra arguments follow --config on the command line.
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  process_.emplace(argv, env);
  // A service that exits at start-up is noticed only when the wait times out; its standard error
  // then explains why.
  if (!WaitForPort(port_)) throw std::runtime_error("service did not listen; stderr: " + process_->Stderr());
}

// Asks for an orderly stop, so the result shows the service's own exit code unless Wait has to
// kill it.
ProcessResult Service::Stop() {
  process_->Signal(SIGTERM);
  return process_->Wait();
}

}  // namespace testing_support
