// Writing the answer: the head and the buffered body in one write.

#include <array>

#include "http/status.h"
#include "httpserver/connection.h"
#include "httpserver/redirect_error.h"
#include "httpserver/response_head.h"
#include "util/asio.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
using State = ConnectionTracker::Entry::State;

// On a plain socket async_write goes on until both buffers are out or an error ends it. `buffers`
// is a reference, so the caller's array must live until this has been awaited, as the one in Send
// does.
asio::awaitable<void> Connection::Write(const std::array<asio::const_buffer, 2>& buffers, error_code& error) {
  if (tls_) {
    co_await tls_->Write(buffers, error);
  } else {
    co_await asio::async_write(socket_, buffers, Redirect(error));
  }
}

asio::awaitable<bool> Connection::Send(std::string_view connection_field, bool with_body) {
  state_.tracker.Enter(entry_, State::kWriting, After(state_.limits.write_timeout));
  head_.clear();
  AppendResponseHead(head_, response_, connection_field);
  // The buffers only point into head_ and response_, so neither may change until the write has
  // ended.
  std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::const_buffer()};
  // When the body is held back by `with_body`, the head still states its Content-Length.
  if (with_body && StatusAllowsBody(response_.status())) buffers[1] = asio::buffer(response_.body());
  boost::system::error_code error;
  co_await Write(buffers, error);
  co_return !error;
}

// Resets response_ first, so nothing a handler had put there is sent along.
asio::awaitable<void> Connection::ReplyMalformed(int status) {
  response_.Reset();
  response_.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response_.WriteHeader(status);
  response_.Write(std::to_string(status) + " " + std::string(http::StatusText(status)));
  co_await Send("close", true);
}

}  // namespace httpserver
