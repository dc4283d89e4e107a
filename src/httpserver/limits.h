#pragma once

#include <chrono>
#include <cstdint>

namespace httpserver {

// What a connection may cost the server. A zero or negative value takes the default.
struct Limits {
  // The whole request head (and a body, if any) must arrive within this time.
  std::chrono::nanoseconds read_header_timeout = std::chrono::seconds(10);
  // A kept-alive connection with no new request is closed after this time; long enough that a
  // server scraping every minute keeps its connection.
  std::chrono::nanoseconds idle_timeout = std::chrono::minutes(2);
  // A response must be taken by the client within this time.
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(30);
  // Open connections at most; the default and the highest value follow from the open-file limit.
  int64_t max_connections = 0;
  // Threads that run the connections' I/O and quick handlers; the default is one per core.
  int io_threads = 0;
  // Threads that run the handlers that may take long or block; the default is one per core.
  int worker_threads = 0;
};

// The limits with every unset value replaced by its default and the connection cap held below the
// process's open-file limit.
Limits Resolve(Limits limits);

}  // namespace httpserver
