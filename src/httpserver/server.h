#pragma once

// The HTTP/1.1 server. Every connection is served on a thread of its own, so requests on different
// connections run in parallel and a handler may block without holding up the others. Responses
// are buffered: the handler writes into memory and the server sends it all with one write.

#include <chrono>
#include <memory>
#include <string>

#include "http/message.h"
#include "util/error.h"

namespace httpserver {

struct ServerState;

class Server {
 public:
  // `address` is "host:port" ("0.0.0.0:9098", "[::]:9098", ":9098").
  Server(std::string address, http::Handler handler);
  // Shuts the listener and every connection down at once, without waiting for busy handlers.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves until Shutdown: then it returns an empty Error. A failed listen returns
  // its error, such as "listen tcp 0.0.0.0:9098: bind: address already in use".
  util::Error ListenAndServe();

  // Called from another thread while ListenAndServe runs: closes the listener and idle
  // connections at once (and connections that have sent nothing for 5 s), lets busy ones finish
  // and closes them when idle. Succeeds when none is left; at the deadline it returns "context
  // deadline exceeded" and leaves the busy ones alone.
  util::Error Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  std::string address_;
  std::shared_ptr<ServerState> state_;
};

}  // namespace httpserver
