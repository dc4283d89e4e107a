#include "httpserver/slow_check_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace httpserver {
namespace {

using Clock = std::chrono::steady_clock;

// Niceness of the check thread: under a flood of checks, an I/O thread gets three times its share
// of a contended core; no lower, so that a machine busy with other work does not starve the checks
// of legitimate clients.
constexpr int kCheckThreadNiceness = 5;
constexpr int64_t kMaxRetryAfterSeconds = 60;

}  // namespace

SlowCheckQueue::SlowCheckQueue(size_t capacity) : capacity_(capacity), thread_([this] { RunChecks(); }) {}

SlowCheckQueue::~SlowCheckQueue() {
  std::map<Ticket, Check> skipped;
  {
    util::MutexLock lock(mutex_);
    stopping_ = true;
    skipped.swap(waiting_);
  }
  work_.notify_all();
  for (auto& [ticket, check] : skipped) check.finished(Outcome::kSkipped);
  thread_.join();
}

std::optional<SlowCheckQueue::Ticket> SlowCheckQueue::Submit(Check check) {
  std::optional<Check> displaced;
  Ticket ticket;
  {
    util::MutexLock lock(mutex_);
    if (stopping_ || capacity_ == 0) return std::nullopt;
    ticket = Ticket{check.rank, next_sequence_++};
    if (waiting_.size() >= capacity_) {
      auto last = std::prev(waiting_.end());
      if (last->first.rank <= check.rank) return std::nullopt;
      displaced = std::move(last->second);
      waiting_.erase(last);
    }
    waiting_.emplace(ticket, std::move(check));
  }
  work_.notify_one();
  if (displaced) displaced->finished(Outcome::kTurnedAway);
  return ticket;
}

bool SlowCheckQueue::Withdraw(Ticket ticket) {
  util::MutexLock lock(mutex_);
  return waiting_.erase(ticket) > 0;
}

int64_t SlowCheckQueue::RetryAfterSeconds() const {
  util::MutexLock lock(mutex_);
  auto wait = average_run_ * static_cast<int64_t>(waiting_.size() + 1);
  int64_t seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return std::clamp<int64_t>(seconds, 1, kMaxRetryAfterSeconds);
}

void SlowCheckQueue::RunChecks() {
  // Lowers this thread alone (Linux gives each thread a niceness of its own); failing that, it
  // runs at the normal priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCheckThreadNiceness);
  util::MutexLock lock(mutex_);
  while (true) {
    lock.Wait(work_, [this]() REQUIRES(mutex_) { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Check check = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    lock.Unlock();
    Outcome outcome = Outcome::kSkipped;
    std::chrono::nanoseconds took{0};
    if (!check.client_gone()) {
      auto start = Clock::now();
      check.run();
      took = Clock::now() - start;
      outcome = Outcome::kRan;
    }
    check.finished(outcome);
    lock.Lock();
    if (outcome == Outcome::kRan) {
      average_run_ = average_run_.count() == 0 ? took : average_run_ + (took - average_run_) / 8;
    }
  }
}

}  // namespace httpserver
