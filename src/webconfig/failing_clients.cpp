/*
 * Counts failed checks per address in a map behind a mutex, with the current time passed in by the
 * caller. Each failure renews the record's time. Once that is ten minutes old the count reads as
 * zero, but the record stays until a new failure restarts it, a success erases it or its room is
 * needed.
 */
#include "webconfig/failing_clients.h"

#include <algorithm>
#include <limits>

namespace webconfig {

int FailingClients::Failures(std::string_view address, Clock::time_point now) const {
  util::MutexLock lock(mutex_);
  auto found = records_.find(std::string(address));
  if (found == records_.end() || now - found->second.last_failure >= kForgetAfter) return 0;
  return found->second.failures;
}

void FailingClients::RecordFailure(std::string_view address, Clock::time_point now) {
  util::MutexLock lock(mutex_);
  auto found = records_.find(std::string(address));
  if (found == records_.end()) {
    if (records_.size() >= capacity_) MakeRoom(now);
    found = records_.emplace(address, Record{}).first;
  } else if (now - found->second.last_failure >= kForgetAfter) {
    found->second.failures = 0;
  }
  Record& record = found->second;
  // Stops at the maximum, since overflow of a signed integer is undefined.
  if (record.failures < std::numeric_limits<int>::max()) record.failures++;
  record.last_failure = now;
}

void FailingClients::RecordSuccess(std::string_view address) {
  util::MutexLock lock(mutex_);
  records_.erase(std::string(address));
}

void FailingClients::MakeRoom(Clock::time_point now) {
  std::erase_if(records_, [now](const auto& entry) { return now - entry.second.last_failure >= kForgetAfter; });
  // Dropping the expired records may have made room already.
  if (records_.size() < capacity_) return;
  auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    return a.second.last_failure < b.second.last_failure;
  });
  records_.erase(oldest);
}

}  // namespace webconfig
