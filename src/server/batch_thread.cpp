#include "server/batch_thread.h"

#include <sys/resource.h>
#include <unistd.h>

namespace server {
namespace {

// Below the I/O and worker threads (0), so that a scrape gets the core first.
constexpr int kBatchThreadNiceness = 10;

}  // namespace

BatchThread::BatchThread() : thread_([this] { RunJobs(); }) {}

BatchThread::~BatchThread() {
  util::MutexLock lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  // A caller still waiting in TryRun gets its job run and leaves before the members go.
  lock.Wait(changed_, [this]() REQUIRES(mutex_) { return job_ == nullptr; });
  lock.Unlock();
  thread_.join();
}

bool BatchThread::TryRun(const std::function<void()>& job) {
  util::MutexLock lock(mutex_);
  if (job_ != nullptr || stopping_) return false;
  job_ = &job;
  done_ = false;
  changed_.notify_all();
  lock.Wait(changed_, [this]() REQUIRES(mutex_) { return done_; });
  job_ = nullptr;
  changed_.notify_all();
  return true;
}

void BatchThread::RunJobs() {
  // Lowers this thread alone (Linux gives each thread a niceness of its own); failing that, it
  // runs at the normal priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBatchThreadNiceness);
  util::MutexLock lock(mutex_);
  while (true) {
    lock.Wait(changed_, [this]() REQUIRES(mutex_) { return stopping_ || (job_ != nullptr && !done_); });
    if (job_ == nullptr || done_) return;
    const std::function<void()>* job = job_;  // stays while it runs: TryRun waits for done_
    lock.Unlock();
    (*job)();
    lock.Lock();
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace server
