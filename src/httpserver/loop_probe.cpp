#include "httpserver/loop_probe.h"

#include <condition_variable>
#include <mutex>

namespace httpserver {

bool AllTurn(const std::vector<std::unique_ptr<boost::asio::io_context>>& loops,
             std::chrono::steady_clock::time_point deadline) {
  // Shared with the tasks, which a stuck loop may run long after this call has given up.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    size_t missing = 0;
  };
  auto answers = std::make_shared<Answers>();
  answers->missing = loops.size();
  for (const auto& loop : loops) {
    boost::asio::post(*loop, [answers] {
      std::lock_guard lock(answers->mutex);
      answers->missing--;
      answers->changed.notify_all();
    });
  }
  std::unique_lock lock(answers->mutex);
  return answers->changed.wait_until(lock, deadline, [&answers] { return answers->missing == 0; });
}

}  // namespace httpserver
