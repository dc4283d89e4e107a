#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "http/router.h"
#include "httpserver/admission.h"
#include "httpserver/connection_tracker.h"
#include "httpserver/limits.h"
#include "httpserver/server.h"
#include "httpserver/slow_check_queue.h"
#include "util/asio.h"

namespace httpserver {

// The recent cost of the handlers whose cost varies, which decides where the next one runs: a
// quick one on the I/O thread spares two hand-overs between threads.
class VaryingCost {
 public:
  bool WorthAWorker() const {
    return std::chrono::nanoseconds(average_ns_.load(std::memory_order_relaxed)) > kQuickEnough;
  }
  // Moves the average an eighth of the way towards `took`; a lost update between threads is harmless.
  void Record(std::chrono::nanoseconds took) {
    int64_t average = average_ns_.load(std::memory_order_relaxed);
    average_ns_.store(average + (took.count() - average) / 8, std::memory_order_relaxed);
  }

 private:
  static constexpr std::chrono::microseconds kQuickEnough{200};
  std::atomic<int64_t> average_ns_{0};
};

// What the server shares with its connections. The tracker is declared first: connections leave
// it while the event loops are torn down.
struct ServerState {
  ServerState(std::shared_ptr<const http::Router> router, TlsContexts tls, AdmissionCheck admit, const Limits& limits)
      : router(std::move(router)),
        tls(std::move(tls)),
        admit(std::move(admit)),
        limits(limits),
        tracker(limits.max_connections),
        workers(static_cast<size_t>(limits.worker_threads)) {
    for (int i = 0; i < limits.io_threads; i++) {
      io_loops.push_back(std::make_unique<boost::asio::io_context>());
      // Makes the loop's descriptors now, while the process surely has some to spare.
      boost::asio::ip::tcp::socket unused(*io_loops.back());
    }
    if (this->admit) slow_checks = std::make_unique<SlowCheckQueue>(kSlowChecksWaiting);
  }

  // Slow admission checks that may wait: at a password hash of about 100 ms, a wait of 2 s at most.
  static constexpr size_t kSlowChecksWaiting = 20;

  // The loop that the next connection is given to.
  boost::asio::io_context& NextLoop() { return *io_loops[next_loop++ % io_loops.size()]; }

  const std::shared_ptr<const http::Router> router;
  const TlsContexts tls;
  const AdmissionCheck admit;  // may be empty
  const Limits limits;
  ConnectionTracker tracker;
  VaryingCost varying_cost;
  std::vector<std::unique_ptr<boost::asio::io_context>> io_loops;  // one per I/O thread
  std::atomic<size_t> next_loop = 0;
  boost::asio::thread_pool workers;
  // Declared after the loops: its checks end by posting to them.
  std::unique_ptr<SlowCheckQueue> slow_checks;  // set when `admit` is
};

}  // namespace httpserver
