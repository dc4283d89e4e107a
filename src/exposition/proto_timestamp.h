#pragma once

#include <chrono>
#include <cstdint>

namespace exposition {

// A google.protobuf.Timestamp: whole seconds rounded down, so that the nanoseconds are never negative.
struct ProtoTimestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

inline ProtoTimestamp ToProtoTimestamp(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {seconds.time_since_epoch().count(), static_cast<int32_t>(std::chrono::nanoseconds(time - seconds).count())};
}

}  // namespace exposition
