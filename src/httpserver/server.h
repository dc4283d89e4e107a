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

#include "http/message.h"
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

// Where a request's handler runs. Handlers that may take long or wait on a lock run on the worker
// threads, so that they never hold up the I/O threads and the quick handlers behind them.
enum class HandlerCost {
  kQuick,   // on the I/O thread
  kVaries,  // on the I/O thread while such handlers have lately been quick, else on a worker
  kSlow,    // on a worker
};
using CostOf = std::function<HandlerCost(const http::Request&)>;
// Whether the handler of a request (its head read) takes its body; the bodies of all others are dropped.
using KeepsBody = std::function<bool(const http::Request&)>;

class Server {
 public:
  // `address` is "host:port" ("0.0.0.0:9098", "[::]:9098", ":9098"). `cost_of` tells where each
  // request is handled; without it every one is quick. With `tls`, every connection speaks TLS.
  // With `admit`, every request passes that check before its handler runs. Request bodies reach the
  // handler only where `keeps_body` says so.
  Server(std::string address, http::Handler handler, Limits limits = {}, CostOf cost_of = nullptr,
         TlsContexts tls = nullptr, AdmissionCheck admit = nullptr, KeepsBody keeps_body = nullptr);
  // Shuts the listener and every connection down at once and waits for them to end.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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
