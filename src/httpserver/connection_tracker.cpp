#include "httpserver/connection_tracker.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "selfstats/counters.h"

namespace httpserver {
namespace {

using State = ConnectionTracker::Entry::State;

// A connection that has not sent a byte of a request this long after opening counts as idle
// during the shutdown.
constexpr std::chrono::seconds kNewConnectionGrace(5);

// Fewer connections than this hold too little memory to be worth handing back.
constexpr int64_t kManyConnections = 256;

// Connections that hold a descriptor without a request being served: shed first at the cap.
bool GivesLeast(const ConnectionTracker::Entry& entry) {
  return entry.state == State::kNew || entry.state == State::kIdle || entry.state == State::kReading ||
         entry.state == State::kWaitingForAdmission;
}

}  // namespace

bool ConnectionTracker::Add(Entry& entry) {
  util::MutexLock lock(mutex_);
  if (ShuttingDown()) return false;
  if (live_ >= max_connections_) ShedLocked(live_ - max_connections_ + 1);
  entries_.insert(&entry);
  live_++;
  peak_ = std::max(peak_, live_);
  return true;
}

void ConnectionTracker::Remove(Entry& entry) {
  util::MutexLock lock(mutex_);
  if (entries_.erase(&entry) > 0 && !entry.woken) live_--;
  changed_.notify_all();
}

bool ConnectionTracker::Enter(Entry& entry, State state, Clock::time_point deadline) {
  util::MutexLock lock(mutex_);
  if (state == State::kIdle && ShuttingDown()) return false;
  entry.state = state;
  entry.since = Clock::now();
  entry.deadline = deadline;
  return true;
}

bool ConnectionTracker::SetListener(std::function<void()> stop_listening) {
  util::MutexLock lock(mutex_);
  if (ShuttingDown()) return false;
  stop_listening_ = std::move(stop_listening);
  listening_ = true;
  return true;
}

void ConnectionTracker::ClearListener() {
  util::MutexLock lock(mutex_);
  stop_listening_ = nullptr;
  listening_ = false;
  changed_.notify_all();
}

void ConnectionTracker::StopListening() {
  if (!stop_listening_) return;
  std::function<void()> stop = std::move(stop_listening_);
  stop_listening_ = nullptr;
  stop();
}

void ConnectionTracker::Wake(Entry& entry) {
  if (entry.woken) return;
  // Ends the owner's wait on the socket; the owner then closes it.
  ::shutdown(entry.fd, SHUT_RDWR);
  entry.woken = true;
  live_--;
}

void ConnectionTracker::Sweep(Clock::time_point now) {
  util::MutexLock lock(mutex_);
  for (Entry* entry : entries_) {
    if (entry->deadline > now || entry->woken) continue;
    if (entry->state == State::kWriting) {
      // The client stopped taking its answer: the close resets the connection, so that the system
      // drops what it still holds for it instead of trying to deliver it for minutes.
      linger reset{1, 0};
      ::setsockopt(entry->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Wake(*entry);
  }
}

int64_t ConnectionTracker::Shed(int64_t count) {
  util::MutexLock lock(mutex_);
  return ShedLocked(count);
}

int64_t ConnectionTracker::ShedLocked(int64_t count) {
  std::vector<Entry*> candidates;
  for (Entry* entry : entries_) {
    if (!entry->woken && GivesLeast(*entry)) candidates.push_back(entry);
  }
  auto oldest_first = [](const Entry* a, const Entry* b) { return a->since < b->since; };
  count = std::min<int64_t>(count, static_cast<int64_t>(candidates.size()));
  std::nth_element(candidates.begin(), candidates.begin() + count, candidates.end(), oldest_first);
  for (int64_t i = 0; i < count; i++) Wake(*candidates[static_cast<size_t>(i)]);
  selfstats::Count(selfstats::Event::kConnectionShed, static_cast<uint64_t>(count));
  return count;
}

void ConnectionTracker::BeginShutdown() {
  shutting_down_.store(true, std::memory_order_release);
  StopListening();
  changed_.notify_all();
}

ConnectionTracker::Clock::time_point ConnectionTracker::WakeClosable(Clock::time_point now) {
  Clock::time_point next_check = Clock::time_point::max();
  for (Entry* entry : entries_) {
    if (entry->woken) continue;
    bool closable = entry->state == State::kIdle;
    if (entry->state == State::kNew) {
      Clock::time_point grace_end = entry->opened + kNewConnectionGrace;
      closable = now >= grace_end;
      if (!closable) next_check = std::min(next_check, grace_end);
    }
    if (closable) Wake(*entry);
  }
  return next_check;
}

util::Error ConnectionTracker::Shutdown(Clock::time_point deadline) {
  util::MutexLock lock(mutex_);
  // The listener is closed, never shut down: a listening socket passed by the service manager is
  // shared with it and must keep queueing connections for the next process. A connection accepted
  // until the accepting ends is still served, so none that the system took is dropped.
  StopListening();
  lock.WaitUntil(changed_, deadline, [this]() REQUIRES(mutex_) { return !listening_; });
  BeginShutdown();
  while (true) {
    Clock::time_point now = Clock::now();
    Clock::time_point next_check = WakeClosable(now);
    if (entries_.empty()) return {};
    if (now >= deadline) return util::Error("context deadline exceeded");
    lock.WaitUntil(changed_, std::min(deadline, next_check));
  }
}

void ConnectionTracker::CloseAll() {
  util::MutexLock lock(mutex_);
  BeginShutdown();
  for (Entry* entry : entries_) Wake(*entry);
  lock.Wait(changed_, [this]() REQUIRES(mutex_) { return entries_.empty(); });
}

bool ConnectionTracker::FellFarBelowPeak() {
  util::MutexLock lock(mutex_);
  if (peak_ < kManyConnections || live_ > peak_ / 4) return false;
  peak_ = live_;
  return true;
}

}  // namespace httpserver
