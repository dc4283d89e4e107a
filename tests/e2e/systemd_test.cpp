// Under systemd: readiness, stopping and watchdog messages to the notification socket, and serving
// on a listening socket that is passed in (socket activation).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/notify_socket.h"
#include "support/service.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A config file that puts the service on `port` of loopback and its log into `dir`.
std::string WriteConfig(const TempDir& dir, int port) {
  std::string yaml = "address: 127.0.0.1\nport: " + std::to_string(port) +
                     "\nlog:\n  log_path: " + (dir.path() / "log" / "exporter.log").string() + "\n";
  return "--config=" + dir.Write("config.yaml", yaml).string();
}

TEST(SystemdTest, ServesThroughThePassedSocketWithTheUsualTexts) {
  TempDir dir;
  int configured_port = FreePort();
  int activated_port = FreePort();
  // systemd-socket-activate listens, and starts the service with the socket at the first connection.
  Process service({"/usr/bin/systemd-socket-activate", "--listen=127.0.0.1:" + std::to_string(activated_port),
                   ZELQ_EXPORTER_BINARY, WriteConfig(dir, configured_port)});
  ASSERT_TRUE(WaitForPort(activated_port));
  HttpResponse scrape = HttpGet(activated_port, "/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("zelq_resources{"));
  EXPECT_EQ(HttpGet(activated_port, "/healthz").status, 200);
  EXPECT_FALSE(WaitForPort(configured_port, milliseconds(100)));

  service.Signal(SIGTERM);
  ProcessResult result = service.Wait();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string listening =
      "Listening and serving zelq_exporter on [http://127.0.0.1:" + std::to_string(configured_port) +
      "]\nShutting down server...";
  EXPECT_EQ(result.out, listening);
  std::string log = ReadFile(dir.path() / "log" / "exporter.log");
  EXPECT_THAT(log, HasSubstr("Server is running on 127.0.0.1:" + std::to_string(configured_port)));
  EXPECT_THAT(log, HasSubstr("Server gracefully stopped"));
}

// The next message that is not a watchdog ping.
std::optional<std::string> NextNotPing(NotifySocket& manager) {
  std::optional<std::string> message;
  do {
    message = manager.Receive(milliseconds(5000));
  } while (message == "WATCHDOG=1");
  return message;
}

TEST(SystemdTest, TellsReadinessWatchdogAndStop) {
  TempDir dir;
  NotifySocket manager((dir.path() / "notify").string());
  int port = FreePort();
  Process service({ZELQ_EXPORTER_BINARY, WriteConfig(dir, port)},
                  {{"NOTIFY_SOCKET", manager.name()}, {"WATCHDOG_USEC", "400000"}});

  // Ready only once the port answers.
  ASSERT_EQ(manager.Receive(milliseconds(10000)), "READY=1\nSTATUS=Serving") << service.Stderr();
  EXPECT_EQ(HttpGet(port, "/healthz").status, 200);

  // Pings every 200 ms, half the interval.
  ASSERT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) ASSERT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(550));

  // A process that does not run pings no more.
  service.Signal(SIGSTOP);
  manager.Receive(milliseconds(100));
  EXPECT_EQ(manager.Receive(milliseconds(1000)), std::nullopt);
  service.Signal(SIGCONT);
  EXPECT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");

  service.Signal(SIGTERM);
  EXPECT_EQ(NextNotPing(manager), "STOPPING=1\nSTATUS=Stopping");
  ProcessResult result = service.Wait();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(result.out, EndsWith("Shutting down server..."));
}

}  // namespace
