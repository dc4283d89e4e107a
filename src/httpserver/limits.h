#pragma once

#include <chrono>
#include <cstdint>

namespace httpserver {

// What a connection may cost the server. A zero timeout is no timeout.
struct Limits {
  // The whole request head (and a body, if any) must arrive within this time.
  std::chrono::nanoseconds read_header_timeout{0};
  // A kept-alive connection with no new request is closed after this time.
  std::chrono::nanoseconds idle_timeout{0};
  // A response must be taken by the client within this time.
  std::chrono::nanoseconds write_timeout{0};
  // Open connections at most; when zero, 15,000. Never more than the open-file limit allows.
  int64_t max_connections = 0;
  // Threads that run the connections' I/O and quick handlers; the default is one per CPU
  // the process may use (util::UsableCpus).
  int io_threads = 0;
  // Threads that run the handlers that may take long or block; the default is one per usable CPU.
  int worker_threads = 0;
};

// The limits with the connection cap held below the process's open-file limit and the thread
// counts set.
Limits Resolve(Limits limits);

}  // namespace httpserver
