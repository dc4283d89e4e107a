#pragma once

// Recent failed password checks per client address, so that an address that keeps failing can be
// made to wait behind the others. The table is bounded: when it is full, the address whose last
// failure is the oldest is forgotten first.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/thread_annotations.h"

namespace webconfig {

class FailingClients {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultCapacity = 4096;
  // An address that has not failed for this long starts again from nothing.
  static constexpr std::chrono::minutes kForgetAfter{10};

  explicit FailingClients(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Failed checks of the address since it last succeeded, counting only recent ones.
  int Failures(std::string_view address, Clock::time_point now) const;
  void RecordFailure(std::string_view address, Clock::time_point now);
  void RecordSuccess(std::string_view address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last_failure;
  };
  void MakeRoom(Clock::time_point now) REQUIRES(mutex_);

  const size_t capacity_;
  mutable util::Mutex mutex_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mutex_);
};

}  // namespace webconfig
