#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/buffered_response.h"
#include "http/message.h"
#include "httpserver/beast.h"
#include "httpserver/connection_tracker.h"
#include "httpserver/server_state.h"
#include "httpserver/tls_session.h"

namespace httpserver {

class RequestParser;

// One client connection, in plain HTTP or over TLS: reads a request, runs the handler, sends the
// buffered response, and again while the client keeps the connection alive. Its life is in
// connection.cpp; reading, admission, running the handler and writing each in a file of their own. Between requests it
// holds no buffer, so an idle or slow connection costs little memory and no thread.
class Connection {
 public:
  Connection(ServerState& state, boost::asio::ip::tcp::socket socket);
  // Leaves the tracker, then closes the socket.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Enters an accepted socket in the server's record, so that a shutdown that begins right after
  // the accept sees it; null once the shutdown has begun (the socket then closes).
  static std::unique_ptr<Connection> Open(ServerState& state, boost::asio::ip::tcp::socket socket);
  // Serves the connection until it closes, then deletes it: it adopts `connection`, a pointer
  // released from Open's result (why that is safe is argued where it is adopted).
  static boost::asio::awaitable<void> Serve(Connection* connection);

 private:
  using error_code = boost::system::error_code;
  struct SlowCheckWait;
  enum class Admitted { kYes, kNo, kClientGone };

  // Starts TLS; false when the client does not speak it, or the handshake fails.
  boost::asio::awaitable<bool> Handshake();
  // Serves one request; true when the connection stays open for the next one.
  boost::asio::awaitable<bool> ServeOne();
  // Feeds the parser until it has the whole head (or the whole request).
  boost::asio::awaitable<void> Parse(RequestParser& parser, bool head_only, error_code& error);
  // Reads the rest of an admitted request, its body kept where the handler takes it; false when it
  // could not be read (and the connection is to close).
  boost::asio::awaitable<bool> ReadBody(RequestParser& parser, ConnectionTracker::Clock::time_point deadline);
  boost::asio::awaitable<void> ReadMore(error_code& error);
  boost::asio::awaitable<void> Write(const std::array<boost::asio::const_buffer, 2>& buffers, error_code& error);
  bool HasFirstTlsRecord() const;
  // Input that TLS has already taken from the socket.
  bool HasPendingInput() const;
  boost::asio::awaitable<bool> WaitForRequest();
  // Passes the request through the server's admission check; kNo when the check (or a full queue
  // of slow checks) has written the answer.
  boost::asio::awaitable<Admitted> Admit();
  // Waits for a slow check, watching the client meanwhile: one that goes, or is shed, gives up its
  // place in the queue.
  boost::asio::awaitable<Admitted> CheckSlowly(Admission admission);
  void WatchClient(const std::shared_ptr<SlowCheckWait>& wait, boost::asio::socket_base::wait_type event);
  // Answers 503 for a full queue, after holding the request back a little while (see kHoldBack).
  boost::asio::awaitable<Admitted> TurnAway();
  // Waits for `delay`; false when the client leaves (or is shed) meanwhile.
  boost::asio::awaitable<bool> HoldBack(std::chrono::nanoseconds delay);
  std::string_view ClientAddress();
  // Runs the handler where its cost says; false when it failed, and the connection is to close.
  boost::asio::awaitable<bool> RunHandler();
  void TimedHandler();
  boost::asio::awaitable<bool> Send(std::string_view connection_field, bool with_body);
  boost::asio::awaitable<void> ReplyMalformed(int status);
  // Answers a request that could not be read with its error status; nothing when the client went.
  boost::asio::awaitable<void> ReplyToUnreadable(const error_code& error, bool head_done);
  boost::asio::awaitable<void> CloseGracefully();
  bool SkipBlankLines();
  void ReleaseBuffers();
  ConnectionTracker::Clock::time_point After(std::chrono::nanoseconds timeout) const;

  ServerState& state_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<TlsSession> tls_;
  ConnectionTracker::Entry entry_;
  boost::beast::flat_buffer buffer_;
  http::Request request_;
  http::Route route_;  // resolved once the head is in
  http::BufferedResponse response_;
  std::string head_;
  std::string client_address_;  // filled at the first admission check
};

}  // namespace httpserver
