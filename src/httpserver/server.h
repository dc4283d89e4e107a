#pragma once

// The HTTP/1.1 server. Connections are served by a small, fixed pool of I/O threads, each with an
// event loop of its own that a new connection is given to in turn, with asynchronous operations, so an idle, slow or
// half-sent connection costs a little memory and no thread; handlers that may take long run on a separate pool of
// worker threads, so requests on different connections run in parallel and a queue of slow requests never holds up a
// quick one. Every wait on a client has a deadline, and the number of connections is capped. Responses are buffered:
// the handler writes into memory and the server sends it all with one write.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"
#include "httpserver/admission.h"
#include "httpserver/limits.h"
#include "util/error.h"

namespace boost::asio::ssl {
class context;
}

namespace httpserver {

struct ServerState;

// Gives the TLS context for each new connection, so that a renewed certificate reaches the next
// client; empty for plain HTTP.
using TlsContexts = std::function<std::shared_ptr<boost::asio::ssl::context>()>;

struct ServerOptions {
  // "host:port" ("0.0.0.0:9098", "[::]:9098", ":9098").
  std::string address;
  // Resolves each request head into its route: the handler, and what the server asks before it runs.
  std::shared_ptr<const http::Router> router;
  Limits limits;
  // With it, every connection speaks TLS.
  TlsContexts tls;
  // With it, every request passes this check before its body is read and its handler runs.
  AdmissionCheck admit;
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions options);
  // Shuts the listener and every connection down at once and waits for them to end.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves on `listening_fd`, a socket that is listening already (one passed by the service
  // manager), instead of opening one for the address. The server closes it at the shutdown.
  void UseListener(int listening_fd);

  // Listens and serves until Shutdown: then it returns an empty Error. A failed listen returns
  // its error, such as "listen tcp 0.0.0.0:9098: bind: address already in use". `listening`
  // runs once the listener is open and the I/O threads run.
  util::Error ListenAndServe(const std::function<void()>& listening = nullptr);

  // Called from another thread while ListenAndServe runs: closes the listener and idle
  // connections at once (and connections that have sent nothing for 5 s), lets busy ones finish
  // and closes them when idle. Succeeds when none is left; at the deadline it returns "context
  // deadline exceeded" and leaves the busy ones alone.
  util::Error Shutdown(std::chrono::steady_clock::time_point deadline);

  // True when every I/O thread's event loop runs a task given to it before the deadline: none is
  // stuck.
  bool LoopsTurn(std::chrono::steady_clock::time_point deadline);

 private:
  std::string address_;
  int inherited_listener_ = -1;
  std::unique_ptr<ServerState> state_;
  std::vector<std::thread> io_threads_;
};

}  // namespace httpserver
