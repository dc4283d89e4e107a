// The log file and the signals that operators and log-rotation scripts send while the service runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/service.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Polls until `done` holds, for at most five seconds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool Contains(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  return fs::exists(path, ignored) && ReadFile(path).find(text) != std::string::npos;
}

TEST(Signals, HangupReopensAMovedLogWhileServingAndUserSignalsAreIgnored) {
  Service service;
  ASSERT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  fs::path moved = service.log_path().string() + ".1";
  fs::rename(service.log_path(), moved);

  service.process().Signal(SIGHUP);
  ASSERT_TRUE(Eventually([&] { return Contains(service.log_path(), "service received signal: hangup"); }));
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  service.process().Signal(SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return Contains(service.log_path(), "user defined signal 1; ignored"); }));
  service.process().Signal(SIGUSR2);
  ASSERT_TRUE(Eventually([&] { return Contains(service.log_path(), "user defined signal 2; ignored"); }));
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);

  ProcessResult result = service.Stop();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(ReadFile(moved), HasSubstr("Server is running on"));
  EXPECT_THAT(ReadFile(moved), Not(HasSubstr("hangup")));
  EXPECT_THAT(service.Log(), HasSubstr("Server gracefully stopped"));
  EXPECT_THAT(result.err, Not(HasSubstr("moved or removed")));  // a reopen asked for is no surprise
}

TEST(Signals, ALinkPutAtTheLogPathIsNotFollowed) {
  Service service;
  fs::path target = service.dir().path() / "target";
  std::ofstream(target) << "";
  fs::remove(service.log_path());
  fs::create_symlink(target, service.log_path());

  service.process().Signal(SIGHUP);
  ASSERT_TRUE(Eventually([&] { return service.process().Stderr().find("symbolic links") != std::string::npos; }));
  EXPECT_EQ(HttpGet(service.port(), "/healthz").status, 200);
  ProcessResult result = service.Stop();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_THAT(result.err, HasSubstr("Failed to write to log, open " + service.log_path().string() +
                                    ": too many levels of symbolic links"));
}

// Root writes into any folder: the service then runs as nobody, so that a read-only folder holds.
std::vector<std::string> WithoutPrivileges(std::vector<std::string> argv) {
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

TEST(LogFile, WhileTheFolderIsReadOnlyTheFileStopsAtTwiceItsLimit) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::path folder = dir.path() / "log";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  fs::path log = folder / "x.log";
  int port = FreePort();
  fs::path config = dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                                            "\nlog:\n  log_path: " + log.string() + "\n  max_size: 1KB\n");
  fs::permissions(config, fs::perms::all);
  Process process(WithoutPrivileges({ZELQ_EXPORTER_BINARY, "--config=" + config.string()}));
  ASSERT_TRUE(WaitForPort(port)) << process.Stderr();
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  // Each signal adds a line of about 130 bytes; 40 of them would take the file well past 2 KB.
  for (int i = 0; i < 40; i++) {
    process.Signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string cap_report = "has reached twice its size limit and cannot be rotated";
  ASSERT_TRUE(Eventually([&] { return process.Stderr().find(cap_report) != std::string::npos; }));
  EXPECT_LE(fs::file_size(log), 2000u);
  EXPECT_GT(fs::file_size(log), 1800u);
  EXPECT_EQ(HttpGet(port, "/healthz").status, 200);

  fs::permissions(folder, fs::perms::all);
  process.Signal(SIGUSR2);
  ASSERT_TRUE(Eventually([&] { return Contains(log, "user defined signal 2"); }));
  EXPECT_TRUE(fs::exists(log.string() + ".1"));
  process.Signal(SIGTERM);
  ProcessResult result = process.Wait();
  EXPECT_EQ(result.exit_status, 0);
  std::string err = result.err;
  size_t first = err.find(cap_report);
  EXPECT_EQ(err.find(cap_report, first + 1), std::string::npos) << err;  // said once
  EXPECT_THAT(err, HasSubstr("Rotated log " + log.string() + " again;"));
}

}  // namespace
