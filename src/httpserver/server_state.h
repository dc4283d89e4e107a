#pragma once

#include <utility>  // before Asio, which needs it with Boost 1.74 and C++20

#include <boost/asio/io_context.hpp>

#include "http/message.h"
#include "httpserver/connection_tracker.h"

namespace httpserver {

// What the server shares with its connection threads; each of them keeps it alive while it runs.
struct ServerState {
  explicit ServerState(http::Handler handler) : handler(std::move(handler)) {}

  // Owns the sockets' services. Nothing runs on it: all socket I/O blocks on its own thread.
  boost::asio::io_context io;
  const http::Handler handler;
  ConnectionTracker tracker;
};

}  // namespace httpserver
