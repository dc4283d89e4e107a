#pragma once

// An HttpServer running in this process on a free loopback port, and a small raw HTTP client.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "http/message.h"
#include "httpserver/server.h"
#include "util/error.h"

namespace httpserver_test {

// Paths given traits of their own; every other path takes the defaults.
using PathTraits = std::map<std::string, http::RouteTraits>;

// Serves every path with `handler`; the paths in `traits` are routes of their own, to the same handler.
httpserver::ServerOptions OptionsFor(std::string address, const http::Handler& handler, const PathTraits& traits = {});

class TestServer {
 public:
  explicit TestServer(http::Handler handler, const std::string& host = "127.0.0.1", httpserver::Limits limits = {},
                      const PathTraits& traits = {}, httpserver::TlsContexts tls = nullptr,
                      httpserver::AdmissionCheck admit = nullptr);
  ~TestServer();  // shuts down (if the test did not) and waits for ListenAndServe

  int port() const { return port_; }
  httpserver::HttpServer& server() { return server_; }
  util::Error Shutdown(std::chrono::milliseconds within);
  // Waits for ListenAndServe to return and gives its result.
  util::Error Served();

 private:
  int port_;
  httpserver::HttpServer server_;
  util::Error served_;
  bool shut_down_ = false;
  std::thread thread_;
};

// One client connection to 127.0.0.1. Reads give up after a few seconds so a fault cannot hang a test.
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(std::string_view bytes) const;
  // Tells the server that nothing more will come.
  void CloseWrite() const;
  // One response: the head and a body of Content-Length bytes (none when `head_request`).
  std::string ReadResponse(bool head_request = false);
  // Everything until the server closes; nullopt when it does not close within `wait`.
  std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds wait = std::chrono::seconds(3));
  bool ClosedByServer(std::chrono::milliseconds wait = std::chrono::seconds(3));

 private:
  // Appends what arrives within `wait`; false on end of stream or time-out.
  bool Receive(std::chrono::milliseconds wait);

  int fd_;
  std::string pending_;
};

// The value of a header field in a raw response, or an empty text.
std::string HeaderValue(const std::string& response, const std::string& name);
std::string Body(const std::string& response);

}  // namespace httpserver_test
