/*
 * Checks in which order a SlowCheckQueue runs, skips and turns away its checks. A Recorder builds
 * checks whose callbacks write named events, and a blocker holds the check thread while the test
 * fills the queue. Releasing it lets the waiting checks go through, and the test compares the
 * whole list of events. Expect has to be called before any check can finish, because the recorder
 * counts finished calls against that number.
 */
#include "httpserver/slow_check_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace httpserver {
namespace {

using Outcome = SlowCheckQueue::Outcome;

// Records what happens to checks by name. The first check submitted holds the check thread until
// Release, so that the ones after it queue up.
class Recorder {
 public:
  SlowCheckQueue::Check Make(const std::string& name, int rank, bool client_gone = false) {
    return {.rank = rank,
            .client_gone = [client_gone] { return client_gone; },
            .run =
                [this, name] {
                  if (name == "blocker") released_.wait();
                  Note(name + " ran");
                },
            .finished =
                [this, name](Outcome outcome) {
                  // A check that ran has already been noted by its run callback, so only the other
                  // outcomes are written here.
                  if (outcome == Outcome::kSkipped) Note(name + " skipped");
                  if (outcome == Outcome::kTurnedAway) Note(name + " turned away");
                  // The event is noted before the count goes up, so the list is complete once the
                  // last expected call wakes ReleaseAndWait.
                  if (++finished_ == expected_) all_finished_.set_value();
                }};
  }
  // Starts the blocker and waits until it runs.
  void Block(SlowCheckQueue& queue) {
    std::promise<void> running;
    SlowCheckQueue::Check blocker = Make("blocker", 0);
    // The question whether the client has gone doubles as the signal that the blocker has left the
    // queue. The callback refers to a local promise, which can be set only once, so it must be
    // asked exactly once, before Block returns.
    blocker.client_gone = [&running] {
      running.set_value();
      return false;
    };
    ASSERT_TRUE(queue.Submit(std::move(blocker)));
    running.get_future().wait();
  }
  void Expect(int finished) { expected_ = finished; }
  std::vector<std::string> ReleaseAndWait() {
    release_.set_value();
    all_finished_.get_future().wait();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // The lock is needed because checks can be turned away, and noted, while the check thread is
  // still held by the blocker.
  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::promise<void> release_;
  // Takes its future from release_, which therefore has to be declared first.
  std::shared_future<void> released_ = release_.get_future().share();
  std::promise<void> all_finished_;
  std::atomic<int> finished_ = 0;
  int expected_ = 0;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(SlowCheckQueue, RunsLowRanksFirstInArrivalOrderAndSkipsClientsThatLeft) {
  SlowCheckQueue queue(10);
  Recorder recorder;
  // The blocker and the five checks below, with the skipped one counted too.
  recorder.Expect(6);
  recorder.Block(queue);
  ASSERT_TRUE(queue.Submit(recorder.Make("failing", 5)));
  ASSERT_TRUE(queue.Submit(recorder.Make("first", 0)));
  ASSERT_TRUE(queue.Submit(recorder.Make("gone", 0, true)));
  ASSERT_TRUE(queue.Submit(recorder.Make("second", 0)));
  ASSERT_TRUE(queue.Submit(recorder.Make("once failed", 1)));
  // The three checks of rank 0 come first in the order submitted, then rank 1, then rank 5,
  // although "failing" was submitted before them all.
  EXPECT_EQ(recorder.ReleaseAndWait(), (std::vector<std::string>{"blocker ran", "first ran", "gone skipped",
                                                                 "second ran", "once failed ran", "failing ran"}));
}

TEST(SlowCheckQueue, FullQueueTurnsAwayTheWorstRankedFirst) {
  SlowCheckQueue queue(2);
  Recorder recorder;
  // Counts the blocker, "fresh" and the two checks turned away. The refused newcomer and the
  // withdrawn check are not expected to report a finish.
  recorder.Expect(4);
  recorder.Block(queue);
  ASSERT_TRUE(queue.Submit(recorder.Make("failing early", 3)));
  ASSERT_TRUE(queue.Submit(recorder.Make("failing late", 3)));
  // Full: a newcomer of the same rank waits no longer than those already there...
  EXPECT_FALSE(queue.Submit(recorder.Make("failing too", 3)));
  // ...one of a lower rank takes the place of the latest of the worst.
  ASSERT_TRUE(queue.Submit(recorder.Make("fresh", 0)));
  // The queue is full again with "failing early" and "fresh", so this check pushes out "failing
  // early", the worst rank left.
  std::optional<SlowCheckQueue::Ticket> withdrawn = queue.Submit(recorder.Make("fresh, then gone", 0));
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(queue.Withdraw(*withdrawn));
  EXPECT_FALSE(queue.Withdraw(*withdrawn));
  EXPECT_GE(queue.RetryAfterSeconds(), 1);
  EXPECT_EQ(
      recorder.ReleaseAndWait(),
      (std::vector<std::string>{"failing late turned away", "failing early turned away", "blocker ran", "fresh ran"}));
}

}  // namespace
}  // namespace httpserver
