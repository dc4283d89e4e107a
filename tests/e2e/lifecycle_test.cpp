// Start, serve, stop: the service's lifecycle as an operator sees it.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "support/service.h"

// Declared outside the namespace so that it names the C library's variable; it hands the test's
// environment on to the spawned service.
extern char** environ;

namespace {

using namespace testing_support;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Asserts that `texts` occur in `log` in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  // Moves past each match, so a text listed twice must also occur twice in the log.
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = log.find(text, at);
    // A failed assertion leaves this helper but not the test that called it, whose later checks
    // still run.
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\nin log:\n" << log;
    at = found + text.size();
  }
}

// The name does double duty: it is the text the service logs for the signal and the suffix of the
// test's name.
struct SignalCase {
  int signal_number;
  const char* name;
};

class StopOnSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopOnSignal, StopsGracefullyWithStatusZero) {
  Service service;
  // A successful scrape first makes sure that the signal hits a service that is up and serving.
  ASSERT_EQ(HttpGet(service.port(), "/metrics").status, 200);
  service.process().Signal(GetParam().signal_number);
  ProcessResult result = service.process().Wait();

  EXPECT_EQ(result.exit_status, 0);
  // The shutdown line must follow the listening line directly and end the output, without a final
  // newline.
  EXPECT_THAT(result.out, EndsWith("]\nShutting down server..."));
  EXPECT_THAT(
      result.out,
      HasSubstr("Listening and serving zelq_exporter on [http://127.0.0.1:" + std::to_string(service.port()) + "]\n"));
  // Nothing follows the start-up lines on standard error: no error text at the end.
  EXPECT_THAT(result.err, EndsWith("level=info msg=\"CommonConfig file loaded\"\n"));
  // The log has to show the whole course in order, from set-up through the received signal to the
  // completed exit.
  ExpectInOrder(service.Log(),
                {"zelq_exporter sucessfully setup. SetUp running.", "Runing  zelq_exporter",
                 std::string("service received signal: ") + GetParam().name, "Stopping Server",
                 "Shutting down server...", "Server gracefully stopped", "Exit exporter server completed"});
}

// The last argument names the runs after the signals, so a failure is reported as "terminated" or
// "interrupt" and not by its index. GoogleTest accepts only letters, digits and underscores in
// such names.
INSTANTIATE_TEST_SUITE_P(Signals, StopOnSignal,
                         ::testing::Values(SignalCase{SIGTERM, "terminated"}, SignalCase{SIGINT, "interrupt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, PortInUseEndsWithTheListenErrorAndStatusOne) {
  // The test takes this port itself and keeps a listening socket on it until the service has
  // ended, so that the service's own bind is bound to fail.
  int port = FreePort();
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  TempDir dir;
  auto config = dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                                        "\nlog:\n  log_path: " + (dir.path() / "x.log").string() + "\n");
  ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + config.string()});
  ::close(taken);

  std::string listen_error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use";
  EXPECT_EQ(result.exit_status, 1);
  // The newline in front requires the error to stand on a line of its own, the last one.
  EXPECT_THAT(result.err, EndsWith("\n" + listen_error + "\n"));
  EXPECT_THAT(result.out, HasSubstr("Listening and serving zelq_exporter on [http://127.0.0.1:"));
  // A failed listen goes through the same shutdown as a signal does, and differs in the exit
  // status and the error text.
  EXPECT_THAT(result.out, EndsWith("Shutting down server..."));
  ExpectInOrder(ReadFile(dir.path() / "x.log"),
                {"Runing  zelq_exporter", "ListenAndServe Error: " + listen_error + "\n", "Run error: " + listen_error,
                 "Stopping Server", "Server gracefully stopped", "Exit exporter server completed"});
}

TEST(Lifecycle, UnbracketedIpv6WildcardFailsAtListenAndBracketedOneListens) {
  TempDir dir;
  int port = FreePort();
  auto log = "\nlog:\n  log_path: " + (dir.path() / "x.log").string() + "\n";
  // The address and the port are joined with a colon, so "::" and port 8080 would give ":::8080",
  // in which the host cannot be told from the port. Brackets make it "[::]:8080".
  auto bad = dir.Write("bad.yaml", "address: \"::\"\nport: " + std::to_string(port) + log);
  ProcessResult result = RunToEnd({ZELQ_EXPORTER_BINARY, "--config=" + bad.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, EndsWith(":::" + std::to_string(port) + ": too many colons in address\n"));

  // The same port and log can be used again because the first run has already ended.
  auto good = dir.Write("good.yaml", "address: \"[::]\"\nport: " + std::to_string(port) + log);
  Process process({ZELQ_EXPORTER_BINARY, "--config=" + good.string()});
  ASSERT_TRUE(WaitForPort(port));
  EXPECT_EQ(HttpGet(port, "/healthz").status, 200);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait().exit_status, 0);
}

TEST(Lifecycle, ScrapeStillRunningAtTheDeadlineTimesOutAndExitsZero) {
  Service service;
  // A request that has begun but never completes keeps its connection busy past the deadline.
  std::thread stalled(
      [&] { RawExchange(service.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n", std::chrono::seconds(3)); });
  // Gives the unfinished request time to reach the service; a stop that came first would have
  // nothing to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  ProcessResult result = service.Stop();
  auto took = std::chrono::steady_clock::now() - started;
  stalled.join();

  EXPECT_EQ(result.exit_status, 0);
  // The lower bound shows that the stop did wait for the busy connection, the upper one that it
  // did not wait without limit.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The warning is the evidence that the deadline ended the wait, and not the client going away.
  // Even so the exit status is 0.
  ExpectInOrder(service.Log(), {"[WARNING]", "Server shutdown timed out", "Exit exporter server completed"});
}

// Starts the service with standard output and error on a pipe whose reading end is closed already,
// as when an operator pipes into a program that has ended.
pid_t SpawnWithClosedPipes(const std::string& config) {
  // The reading end is closed before the spawn, so that the child does not inherit a copy of it.
  // One open reader would be enough to make its writes succeed.
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Resetting SIGPIPE to its default lets a write to
  // the dead pipe kill the service unless it deals with the signal itself.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // The argument array needs pointers to writable characters, so both strings are named locals
  // that live until the spawn has returned.
  std::string program = ZELQ_EXPORTER_BINARY;
  std::string config_argument = "--config=" + config;
  char* argv[] = {program.data(), config_argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error as a number; callers see a failure as -1, the same as for a pipe
  // that could not be made.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  return pid;
}

// The exit status of `pid`, or 128 + the signal that ended it; killed after ten seconds.
int WaitForExit(pid_t pid) {
  int status = 0;
  // With WNOHANG the call returns 0 while the child is still running, so the loop polls every 10
  // ms, up to 1000 times.
  for (int waited_ms = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= 10000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The sum follows the shell's convention: death by SIGPIPE, signal 13, gives 141, and the
  // SIGKILL above gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Lifecycle, ClosedPipesOnStandardOutputAndErrorChangeNothing) {
  TempDir dir;
  int port = FreePort();
  auto log = dir.path() / "x.log";
  auto config = dir.Write(
      "c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) + "\nlog:\n  log_path: " + log.string() + "\n");
  pid_t pid = SpawnWithClosedPipes(config.string());
  ASSERT_GT(pid, 0);
  // Remembered and asserted further down, after the child has been stopped and reaped; asserting
  // here would leave it running on failure.
  bool listening = WaitForPort(port);
  if (listening) {
    EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
  }
  ::kill(pid, SIGTERM);
  int exit_status = WaitForExit(pid);

  ASSERT_TRUE(listening);
  // A service killed by a write to the closed pipe would give 141 here.
  EXPECT_EQ(exit_status, 0);
  // Nothing can be read from the pipes, so the log file has to prove the orderly stop.
  ExpectInOrder(ReadFile(log),
                {"Shutting down server...", "Server gracefully stopped", "Exit exporter server completed"});
}

TEST(Lifecycle, SecondSignalDuringTheStopDoesNotDisturbIt) {
  Service service;
  service.process().Signal(SIGTERM);
  // Sent straight after the first one, while the stop may be in progress. Under their default
  // action these signals would end the process, and there would be no exit status 0.
  service.process().Signal(SIGTERM);
  service.process().Signal(SIGINT);
  ProcessResult result = service.process().Wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.out, EndsWith("Shutting down server..."));
}

}  // namespace
