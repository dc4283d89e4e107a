#include "httpserver/connection_tracker.h"

#include <sys/socket.h>

#include <algorithm>

namespace httpserver {
namespace {

// A connection that has not sent a byte of a request this long after opening counts as idle.
constexpr std::chrono::seconds kNewConnectionGrace(5);

}  // namespace

bool ConnectionTracker::Add(Entry& entry) {
  std::lock_guard lock(mutex_);
  if (ShuttingDown()) return false;
  entries_.insert(&entry);
  return true;
}

void ConnectionTracker::Remove(Entry& entry) {
  std::lock_guard lock(mutex_);
  entries_.erase(&entry);
  changed_.notify_all();
}

void ConnectionTracker::MarkActive(Entry& entry) {
  // Only the connection's own thread writes `state`, so it may read it without the lock.
  if (entry.state == Entry::State::kActive) return;
  std::lock_guard lock(mutex_);
  entry.state = Entry::State::kActive;
}

bool ConnectionTracker::MarkIdle(Entry& entry) {
  std::lock_guard lock(mutex_);
  if (ShuttingDown()) return false;
  entry.state = Entry::State::kIdle;
  return true;
}

bool ConnectionTracker::SetListener(int fd) {
  std::lock_guard lock(mutex_);
  if (ShuttingDown()) return false;
  listener_fd_ = fd;
  return true;
}

void ConnectionTracker::ClearListener() {
  std::lock_guard lock(mutex_);
  listener_fd_ = -1;
}

bool ConnectionTracker::SleepUnlessShuttingDown(Clock::duration duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return ShuttingDown(); });
}

void ConnectionTracker::BeginShutdown() {
  shutting_down_.store(true, std::memory_order_release);
  // Shutting a listening socket down makes a blocked accept return at once.
  if (listener_fd_ >= 0) ::shutdown(listener_fd_, SHUT_RDWR);
  changed_.notify_all();
}

ConnectionTracker::Clock::time_point ConnectionTracker::WakeClosable(Clock::time_point now) {
  Clock::time_point next_check = Clock::time_point::max();
  for (Entry* entry : entries_) {
    if (entry->woken) continue;
    bool closable = entry->state == Entry::State::kIdle;
    if (entry->state == Entry::State::kNew) {
      Clock::time_point grace_end = entry->opened + kNewConnectionGrace;
      closable = now >= grace_end;
      if (!closable) next_check = std::min(next_check, grace_end);
    }
    if (closable) {
      // Ends the blocking read of the connection's thread, which then closes the socket.
      ::shutdown(entry->fd, SHUT_RDWR);
      entry->woken = true;
    }
  }
  return next_check;
}

util::Error ConnectionTracker::Shutdown(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  BeginShutdown();
  while (true) {
    Clock::time_point now = Clock::now();
    Clock::time_point next_check = WakeClosable(now);
    if (entries_.empty()) return {};
    if (now >= deadline) return util::Error("context deadline exceeded");
    changed_.wait_until(lock, std::min(deadline, next_check));
  }
}

void ConnectionTracker::CloseAll() {
  std::lock_guard lock(mutex_);
  BeginShutdown();
  for (Entry* entry : entries_) {
    ::shutdown(entry->fd, SHUT_RDWR);
    entry->woken = true;
  }
}

}  // namespace httpserver
