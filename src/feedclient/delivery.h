#pragma once

// Sends lines over the live feed's Unix socket and reads the service's answer: one line per refused
// line, then, once the client has said it is done (a half-close), {"applied":N,"refused":M}, after
// which the service closes. Replies are read while the lines are still being sent, so that neither
// side waits on the other with full buffers.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace feedclient {

// The exit statuses.
enum class Outcome { kAllApplied = 0, kRefused = 1, kNotDelivered = 2 };

struct Delivery {
  std::string socket_path{};
  std::string text{};         // sent first
  std::vector<int> inputs{};  // then these descriptors' bytes, each to its end (not closed here)
  // How long the service may go without answering while lines wait to be sent or the answer is due.
  std::chrono::milliseconds answer_timeout{std::chrono::seconds(30)};
};

// The refused lines' errors and the client's own problems go to `errors`, one line each.
Outcome Deliver(const Delivery& delivery, std::ostream& errors);

}  // namespace feedclient
