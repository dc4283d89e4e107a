#pragma once

#include <openssl/ssl.h>

#include <array>
#include <memory>
#include <string_view>

#include "util/asio.h"

namespace boost::asio::ssl {
class context;
}

namespace httpserver {

// A TLS session driven by OpenSSL straight on the connection's non-blocking socket, waiting for
// readiness through Asio when OpenSSL asks for it. OpenSSL releases its record buffers while the
// session is idle, so an idle or half-open TLS connection stays as small as a plain one.
class TlsSession {
 public:
  using error_code = boost::system::error_code;

  // `first_bytes`: what the connection already read of the client's first flight; the session
  // reads it before the socket.
  TlsSession(std::shared_ptr<boost::asio::ssl::context> context, boost::asio::ip::tcp::socket& socket,
             std::string_view first_bytes);

  boost::asio::awaitable<void> Handshake(error_code& error);
  // Reads what has arrived, at least one byte; end of stream as asio::error::eof.
  boost::asio::awaitable<size_t> ReadSome(boost::asio::mutable_buffer buffer, error_code& error);
  boost::asio::awaitable<void> Write(const std::array<boost::asio::const_buffer, 2>& buffers, error_code& error);
  // Input that OpenSSL has already taken from the socket.
  bool HasPendingInput() const { return SSL_has_pending(ssl_.get()) == 1; }
  // Tells the client that nothing more follows (a close_notify alert), without waiting for the
  // socket; not after a failed handshake or a broken session, where nothing more may be sent.
  void Close();

 private:
  // Waits for the readiness that a call which returned `result` wants; false with `error` set when
  // the call failed instead.
  boost::asio::awaitable<bool> WaitToRetry(int result, error_code& error);

  std::shared_ptr<boost::asio::ssl::context> context_;  // outlives the session
  boost::asio::ip::tcp::socket& socket_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  bool reading_first_bytes_ = true;  // input comes from the bytes handed over, not yet the socket
  bool failed_ = false;  // a call or a wait failed, other than by the client's close_notify
};

}  // namespace httpserver
