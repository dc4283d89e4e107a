#pragma once

#include <utility>  // before Asio, which needs it with Boost 1.74 and C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "http/buffered_response.h"
#include "http/message.h"
#include "httpserver/connection_tracker.h"
#include "httpserver/server_state.h"

namespace httpserver {

// One client connection, served on a thread of its own: reads a request, runs the handler, sends
// the buffered response, and again while the client keeps the connection alive. Its buffers are
// reused from one request to the next.
class Connection {
 public:
  Connection(std::shared_ptr<ServerState> state, boost::asio::ip::tcp::socket socket);
  // Leaves the tracker, then closes the socket.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ConnectionTracker::Entry& entry() { return entry_; }
  void Serve();

 private:
  // Serves one request; true when the connection stays open for the next one.
  bool ServeOne();
  void ReplyMalformed(int status);
  bool Send(std::string_view connection_field, bool with_body);
  void CloseGracefully();

  std::shared_ptr<ServerState> state_;  // declared first so that it outlives the socket
  boost::asio::ip::tcp::socket socket_;
  ConnectionTracker::Entry entry_;
  boost::beast::flat_buffer buffer_;
  http::Request request_;
  http::BufferedResponse response_;
  std::string head_;
};

}  // namespace httpserver
