/*
 * Runs the server side of TLS on one connection's socket. The handshake, reads and writes each
 * loop over an OpenSSL call and pass a result short of success to one shared step, which either
 * waits until the call is worth repeating or ends the loop with an error. Input comes first from a
 * memory buffer holding the bytes already read, then from the socket. A recorded failure keeps the
 * closing alert from being sent later.
 */
#include "httpserver/tls_session.h"

#include <openssl/err.h>

#include <string>

#include "util/asio.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;

TlsSession::TlsSession(std::shared_ptr<asio::ssl::context> context, tcp::socket& socket, std::string_view first_bytes)
    : context_(std::move(context)), socket_(socket), ssl_(SSL_new(context_->native_handle()), SSL_free) {
  error_code ignored;
  // OpenSSL reads and writes the descriptor itself, so a blocking socket would hold up the other
  // connections on this thread's loop.
  socket_.non_blocking(true, ignored);
  if (!ssl_) return;
  SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new_socket(socket_.native_handle(), BIO_NOCLOSE);
  if (input == nullptr || output == nullptr) {
    // The session does not own the BIOs yet; BIO_free accepts null. The empty ssl_ makes Handshake
    // report no_memory.
    BIO_free(input);
    BIO_free(output);
    ssl_.reset();
    return;
  }
  BIO_write(input, first_bytes.data(), static_cast<int>(first_bytes.size()));
  BIO_set_mem_eof_return(input, -1);  // drained, it asks to retry rather than report an end
  // The session owns both BIOs from here on; BIO_NOCLOSE leaves the descriptor to the Asio socket.
  SSL_set_bio(ssl_.get(), input, output);
  SSL_set_accept_state(ssl_.get());
}

asio::awaitable<bool> TlsSession::WaitToRetry(int result, error_code& error) {
  int reason = SSL_get_error(ssl_.get(), result);
  if (reason == SSL_ERROR_WANT_READ && reading_first_bytes_) {
    // The bytes handed over are used up: from now on the session reads the socket.
    BIO* socket_input = BIO_new_socket(socket_.native_handle(), BIO_NOCLOSE);
    if (socket_input == nullptr) {
      error = asio::error::no_memory;
      co_return false;
    }
    SSL_set0_rbio(ssl_.get(), socket_input);
    reading_first_bytes_ = false;
    co_return true;
  }
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
    auto wanted = reason == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write;
    co_await socket_.async_wait(wanted, asio::redirect_error(asio::use_awaitable, error));
    failed_ = bool(error);
    co_return !error;
  }
  // After the client's close_notify Close may still answer. A connection that just ends also gives
  // eof below, but counts as failed.
  failed_ = reason != SSL_ERROR_ZERO_RETURN;
  if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    error = asio::error::eof;
  } else if (unsigned long code = ERR_peek_error(); code != 0) {
    error = error_code(static_cast<int>(code), asio::error::get_ssl_category());  // OpenSSL's reason
  } else {
    error = asio::ssl::error::stream_truncated;
  }
  co_return false;
}

void TlsSession::Close() {
  if (!ssl_ || failed_ || SSL_is_init_finished(ssl_.get()) != 1) return;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

asio::awaitable<void> TlsSession::Handshake(error_code& error) {
  if (!ssl_) {
    error = asio::error::no_memory;
    co_return;
  }
  while (true) {
    // SSL_get_error also looks at the thread's error queue, where an entry left by another session
    // would make a mere retry look like a failure.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1 || !co_await WaitToRetry(result, error)) co_return;
  }
}

asio::awaitable<size_t> TlsSession::ReadSome(asio::mutable_buffer buffer, error_code& error) {
  while (true) {
    ERR_clear_error();
    size_t read = 0;
    int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &read);
    if (result == 1) co_return read;
    if (!co_await WaitToRetry(result, error)) co_return 0;
  }
}

asio::awaitable<void> TlsSession::Write(const std::array<asio::const_buffer, 2>& buffers, error_code& error) {
  // A response that fits one TLS record goes out as one, in one segment.
  constexpr size_t kRecordSize = 16 * 1024;
  if (buffers[1].size() > 0 && buffers[0].size() + buffers[1].size() <= kRecordSize) {
    // The copy lives in this coroutine's frame until the inner Write ends; its empty second buffer
    // sends that call straight to the loop.
    std::string joined(static_cast<const char*>(buffers[0].data()), buffers[0].size());
    joined.append(static_cast<const char*>(buffers[1].data()), buffers[1].size());
    co_await Write({asio::buffer(joined), asio::const_buffer()}, error);
    co_return;
  }
  for (const asio::const_buffer& buffer : buffers) {
    size_t written = 0;
    while (written < buffer.size()) {
      ERR_clear_error();
      size_t count = 0;
      int result =
          SSL_write_ex(ssl_.get(), static_cast<const char*>(buffer.data()) + written, buffer.size() - written, &count);
      if (result == 1) {
        // Moves only on success, because OpenSSL expects a retried write to repeat the same data.
        written += count;
      } else if (!co_await WaitToRetry(result, error)) {
        co_return;
      }
    }
  }
}

}  // namespace httpserver
