#pragma once

#include <utility>  // before Asio, which needs it with Boost 1.74 and C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/message.h"
#include "httpserver/connection_tracker.h"
#include "httpserver/limits.h"
#include "httpserver/server.h"

namespace httpserver {

// What the server shares with its connections. The tracker is declared first: connections leave
// it while the event loop is torn down.
struct ServerState {
  ServerState(http::Handler handler, RunsLong runs_long, TlsContexts tls, const Limits& limits)
      : handler(std::move(handler)),
        runs_long(std::move(runs_long)),
        tls(std::move(tls)),
        limits(limits),
        tracker(limits.max_connections),
        workers(static_cast<size_t>(limits.worker_threads)) {}

  const http::Handler handler;
  const RunsLong runs_long;
  const TlsContexts tls;
  const Limits limits;
  ConnectionTracker tracker;
  boost::asio::io_context io;
  boost::asio::thread_pool workers;
};

}  // namespace httpserver
