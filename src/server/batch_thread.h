#pragma once

// The thread that checks and applies POST /events batches, one at a time, at a lower scheduling
// priority than the threads that serve scrapes: a flood of batches takes at most one core, and
// yields it to a scrape. A batch that finds another one there is turned away at once rather than
// queued, so that waiting batches hold neither memory nor threads.

#include <condition_variable>
#include <functional>
#include <thread>

#include "util/thread_annotations.h"

namespace server {

class BatchThread {
 public:
  BatchThread();
  // Lets the job there run and its caller leave, then ends the thread.
  ~BatchThread();
  BatchThread(const BatchThread&) = delete;
  BatchThread& operator=(const BatchThread&) = delete;

  // Runs `job` on the batch thread and returns once it has run; false at once, without running
  // it, while another job is there.
  bool TryRun(const std::function<void()>& job);

 private:
  void RunJobs();

  util::Mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ GUARDED_BY(mutex_) = nullptr;  // the job to run or running; null when free
  bool done_ GUARDED_BY(mutex_) = false;                           // the job has run
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started last, after everything it uses
};

}  // namespace server
