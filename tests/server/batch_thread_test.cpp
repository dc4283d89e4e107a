// The thread that applies POST /events batches: one at a time, others turned away at once, below
// the priority of the threads that serve scrapes.

#include "server/batch_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace server {
namespace {

TEST(BatchThreadTest, RunsOneJobAtATimeOnALowerPriorityThread) {
  BatchThread batches;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::thread::id ran_on;
  int niceness = 0;
  std::future<bool> first = std::async(std::launch::async, [&] {
    return batches.TryRun([&] {
      ran_on = std::this_thread::get_id();
      niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      started.set_value();
      released.wait();
    });
  });
  started.get_future().wait();
  bool second_ran = false;
  EXPECT_FALSE(batches.TryRun([&] { second_ran = true; })) << "turned away while the first runs";
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second_ran);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(niceness, 10);

  EXPECT_TRUE(batches.TryRun([&] { second_ran = true; })) << "free again";
  EXPECT_TRUE(second_ran);
}

}  // namespace
}  // namespace server
