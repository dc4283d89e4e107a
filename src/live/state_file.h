#pragma once

// The whole collector (counters, state table, managed gauges, graph start) kept in a file across
// restarts.
//
// Who saves when: set-up calls Load before serving and then Start; the graceful stop calls Stop,
// which saves a last time. In between, Start's thread saves every interval when the collector has
// changed since the last save.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "metrics/resource_state_collector.h"
#include "util/error.h"

namespace live {

class StateFile {
 public:
  explicit StateFile(std::string path);
  ~StateFile();  // stops the saving thread, without a last save
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Reads the file into the collector at start; a missing file leaves the collector as it is. A
  // damaged or unreadable file is logged and moved aside to PATH.corrupt, and the collector starts
  // empty. Never fails.
  void Load(metrics::Prometheus& collector);

  // Writes atomically (temporary file, fsync, rename, fsync of the folder) when the collector
  // changed since the last save or load; a failed write (a full disk) keeps the previous file whole.
  util::Error SaveIfChanged(metrics::Prometheus& collector);

  // Saves every `interval` when changed, on a thread of its own; a failed save is logged and tried
  // again at the next interval.
  void Start(metrics::Prometheus& collector, std::chrono::milliseconds interval);
  // Ends that thread and saves a last time; the error of that save, if any. Does nothing more
  // when Start was not called.
  util::Error Stop();

 private:
  // Reads the file into the collector; the error when it cannot be read or is damaged.
  util::Error Read(metrics::Prometheus& collector) const;

  const std::string path_;
  uint64_t saved_version_ = 0;  // the collector's version that the file holds
  bool saved_once_ = false;     // saved_version_ is known

  metrics::Prometheus* saving_ = nullptr;  // the collector Start saves
  std::thread saver_;
  std::mutex mutex_;  // guards stop_ and serialises saves
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace live
