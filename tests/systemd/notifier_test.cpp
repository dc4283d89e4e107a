// Messages to the service manager's notification socket, and the watchdog pings.

#include "systemd/notifier.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "support/notify_socket.h"
#include "support/service.h"
#include "systemd/watchdog.h"

namespace systemd {
namespace {

using std::chrono::milliseconds;
using testing_support::NotifySocket;

TEST(NotifierTest, DeliversToAPathAndToAnAbstractName) {
  testing_support::TempDir dir;
  // Abstract names live outside the file system, so the scratch folder cannot keep them apart. The
  // process id does that for test programs running at the same time.
  std::string abstract_name = "@zelq-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {(dir.path() / "notify").string(), abstract_name}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    Notifier notifier(name);
    // The returned error tests as false when there is none, so this expects success.
    EXPECT_FALSE(notifier.Send("READY=1\nSTATUS=Serving"));
    EXPECT_EQ(manager.Receive(milliseconds(1000)), "READY=1\nSTATUS=Serving");
  }
}

TEST(NotifierTest, WithoutASocketNothingIsSent) {
  ::unsetenv("NOTIFY_SOCKET");
  Notifier notifier = Notifier::FromEnvironment();
  EXPECT_FALSE(notifier.Enabled());
  EXPECT_FALSE(notifier.Send("READY=1"));
}

TEST(NotifierTest, AnUnusableSocketIsAnError) {
  struct Case {
    std::string name;
    std::string error;
  };
  // The last name is 201 characters long and does not fit the 108 bytes of a Linux socket address;
  // its case checks only the end of the message.
  for (const Case& c :
       {Case{"relative/notify", "notify socket relative/notify: not a Unix socket address"},
        Case{"/nonexistent/notify", "notify socket /nonexistent/notify: sendto: no such file or directory"},
        Case{"/" + std::string(200, 'x'), "not a Unix socket address"}}) {
    SCOPED_TRACE(c.name);
    util::Error error = Notifier(c.name).Send("READY=1");
    EXPECT_NE(error.Text().find(c.error), std::string::npos) << error.Text();
  }
}

TEST(WatchdogTest, IntervalComesFromTheEnvironmentForThisProcess) {
  struct Case {
    const char* usec;
    std::string pid;
    std::optional<std::chrono::microseconds> expected;
  };
  const std::string self = std::to_string(::getpid());
  // An interval without a pid applies to whichever process reads it, and so does one with this
  // process's own pid. Pid 1 is another process, zero gives no interval, and "2s" is not a plain
  // number.
  for (const Case& c : {Case{nullptr, "", std::nullopt}, Case{"2000000", "", std::chrono::seconds(2)},
                        Case{"2000000", self, std::chrono::seconds(2)}, Case{"2000000", "1", std::nullopt},
                        Case{"0", "", std::nullopt}, Case{"2s", "", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "unset") + " pid " + c.pid);
    if (c.usec) {
      ::setenv("WATCHDOG_USEC", c.usec, 1);
    } else {
      ::unsetenv("WATCHDOG_USEC");
    }
    // An empty pid in the table stands for an unset variable, not for one set to an empty string.
    if (c.pid.empty()) {
      ::unsetenv("WATCHDOG_PID");
    } else {
      ::setenv("WATCHDOG_PID", c.pid.c_str(), 1);
    }
    EXPECT_EQ(WatchdogInterval(), c.expected);
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

TEST(WatchdogTest, PingsAtHalfTheIntervalWhileTheServiceIsAlive) {
  testing_support::TempDir dir;
  NotifySocket manager((dir.path() / "notify").string());
  std::atomic<bool> alive = true;
  Watchdog watchdog(Notifier(manager.name()), milliseconds(200),
                    [&alive](std::chrono::steady_clock::time_point) { return alive.load(); });

  // The first ping goes out at once, the next ones every 100 ms.
  ASSERT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) ASSERT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");
  // Three gaps of 100 ms make 300 ms. The 10 ms of slack is for the clock, which starts only after
  // the first ping has been received.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));

  alive = false;
  // A ping already on its way may still arrive; none after it.
  manager.Receive(milliseconds(150));
  // 400 ms would hold about four pings at the usual pace, so silence here is no accident of
  // timing.
  EXPECT_EQ(manager.Receive(milliseconds(400)), std::nullopt);
  // The watchdog has to keep asking while the answer is no, or the pings could not resume here.
  alive = true;
  EXPECT_EQ(manager.Receive(milliseconds(1000)), "WATCHDOG=1");
}

}  // namespace
}  // namespace systemd
