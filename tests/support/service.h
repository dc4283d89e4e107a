#pragma once

// Helpers for end-to-end tests: a scratch folder, a free loopback port, the real service binary
// started with its own arguments, and a small HTTP/1.1 client.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under /tmp, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);

// A loopback TCP port that nothing listened on a moment ago.
int FreePort();

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string out;
  std::string err;
};

// A child process whose standard output and error go to files in its own folder.
class Process {
 public:
  // argv[0] is the program path; `env` entries are added to (or replace) the environment.
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
          std::optional<std::filesystem::path> working_dir = std::nullopt);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // Waits for the end of the process, at most `timeout`; kills it after that.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string Stdout() const;
  std::string Stderr() const;
  bool Running();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and returns what it printed and its exit status.
ProcessResult RunToEnd(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header, compared without regard to case; nullopt when absent.
  std::optional<std::string> Header(const std::string& name) const;
};

// Sends one request on a new connection to 127.0.0.1:port and reads the whole response.
// `target` is sent as written. Throws std::runtime_error on a connection failure.
HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
inline HttpResponse HttpGet(int port, const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return HttpRequest(port, "GET", target, headers);
}
// Sends raw bytes and returns whatever the server answered until it closed the connection or
// the timeout passed.
std::string RawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends `head`, then up to `filler_bytes` of `filler` for as long as the server takes them, and
// returns what the server answered until it closed the connection.
std::string StreamExchange(int port, const std::string& head, char filler, size_t filler_bytes);

// Polls until a TCP connection to the port succeeds; false after the timeout.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The service binary under test, started with a config file that puts it on a free port and its
// log into a scratch folder. Extra YAML lines go into the config file; extra arguments follow.
class Service {
 public:
  explicit Service(const std::string& extra_yaml = "", std::vector<std::string> extra_args = {},
                   std::map<std::string, std::string> env = {});
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path log_path() const { return dir_.path() / "log" / "exporter.log"; }
  std::string Log() const { return ReadFile(log_path()); }
  Process& process() { return *process_; }
  // Sends SIGTERM and waits for the end.
  ProcessResult Stop();

 private:
  TempDir dir_;
  int port_;
  std::optional<Process> process_;
};

}  // namespace testing_support
