#pragma once

// One line of a live feed, decoded and checked (the format is in feed.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/resource_state.h"
#include "util/error.h"

namespace live {

enum class EventType { kCheckApply, kManaged, kState, kRemove, kGraph };

struct Event {
  EventType type = EventType::kCheckApply;
  std::string kind;  // checkapply, managed, state
  std::string name;  // state, remove
  bool apply = false, eventful = false, errorful = false;  // checkapply
  int64_t count = 1;                                        // checkapply, managed
  metrics::ResourceState state = metrics::ResourceState::ok;  // state
  double start_time = 0;                                    // graph
};

// Whether the event names a kind (the kind limit applies to it).
inline bool HasKind(EventType type) {
  return type == EventType::kCheckApply || type == EventType::kManaged || type == EventType::kState;
}

// Decodes one line (without its line end). The error says what is wrong, without the line number:
// "state: must be \"ok\", \"soft\" or \"hard\"".
util::Result<Event> ParseEvent(std::string_view line);

}  // namespace live
