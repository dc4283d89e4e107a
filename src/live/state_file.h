#pragma once

// The whole collector (counters, state table, managed gauges, graph start) kept in a file across
// restarts; the text is in state_format.h, the file system side in state_path.h.
//
// Who saves when: set-up opens the file before serving (Open restores the collector) and then
// calls Start; the graceful stop calls Stop, which saves a last time and marks the file as written
// at a stop. In between, Start's thread saves every interval when the collector has changed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "live/feed.h"
#include "live/state_format.h"
#include "metrics/resource_state_collector.h"
#include "util/error.h"
#include "util/files.h"
#include "util/thread_annotations.h"

namespace live {

class StateFile {
 public:
  // Makes the file's folder when missing, takes the lock (one owner per file), checks that a save
  // can write, and restores `collector` from the file: everything from a file written at a graceful
  // stop, whose mark is then cleared on disk before anything is served; from any other, all but the
  // counters, which start at 0. A missing file leaves the collector as it is; a file that does not
  // parse is moved aside (see MoveAside) and the collector starts empty. Anything else fails and
  // set-up must end: another owner, a folder or file that cannot be made, written or read, a
  // symbolic link or something other than a regular file at a path.
  static util::Result<std::unique_ptr<StateFile>> Open(std::string path, const Limits& limits,
                                                       metrics::ResourceStateCollector& collector);
  ~StateFile();  // stops the saving thread, without a last save
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Writes atomically (temporary file, fsync, rename, fsync of the folder) when the collector
  // changed since the last save or the restore; a failed write (a full disk) keeps the previous
  // file whole, is counted in the self-metrics, and is logged when saves were working until then.
  util::Error SaveIfChanged(metrics::ResourceStateCollector& collector);

  // Saves every `interval` when changed, on a thread of its own.
  void Start(metrics::ResourceStateCollector& collector, std::chrono::milliseconds interval);
  // Ends that thread and saves a last time, changed or not, marked as written at a stop; a failure
  // is logged and returned (the stop must then end with a non-zero status). Does nothing more when
  // Start was not called.
  util::Error Stop();

 private:
  StateFile(std::string path, util::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  util::Error Restore(metrics::ResourceStateCollector& collector, uint64_t max_bytes);
  util::Error Save(metrics::ResourceStateCollector& collector, Mark mark) REQUIRES(mutex_);
  void Report(const util::Error& save_error) REQUIRES(mutex_);

  const std::string path_;
  const util::UniqueFd lock_;  // held open for as long as the file is ours
  util::Mutex mutex_;          // serialises saves
  uint64_t saved_version_ GUARDED_BY(mutex_) = 0;  // the collector's version that the file holds
  bool failing_ GUARDED_BY(mutex_) = false;        // the last periodic save failed
  bool stop_ GUARDED_BY(mutex_) = false;

  metrics::ResourceStateCollector* saving_ = nullptr;  // the collector Start saves, set before its thread starts
  std::thread saver_;
  std::condition_variable wake_;
};

}  // namespace live
