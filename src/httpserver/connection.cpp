#include "httpserver/connection.h"

#include <poll.h>
#include <strings.h>

#include <array>
#include <boost/asio/write.hpp>
#include <chrono>

#include "http/status.h"
#include "httpserver/beast.h"
#include "httpserver/request_parser.h"
#include "httpserver/response_head.h"

namespace httpserver {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// How long a closing connection keeps reading what the client still sends, so that the close does
// not reset the connection before the client has read the last response.
constexpr std::chrono::milliseconds kLingerTime(500);

// The connection's socket as the parser reads it: the first bytes of a request mark the
// connection busy for the graceful shutdown.
class ActivityStream {
 public:
  ActivityStream(tcp::socket& socket, ConnectionTracker& tracker, ConnectionTracker::Entry& entry)
      : socket_(socket), tracker_(tracker), entry_(entry) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    std::size_t n = socket_.read_some(buffers, error);
    if (n > 0) tracker_.MarkActive(entry_);
    return n;
  }

  // Beast's stream concept asks for the throwing form too; the server only uses the one above.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code error;
    std::size_t n = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return n;
  }

 private:
  tcp::socket& socket_;
  ConnectionTracker& tracker_;
  ConnectionTracker::Entry& entry_;
};

// The status for a request that could not be read, or 0 when the client just went away.
int MalformedRequestStatus(const boost::system::error_code& error) {
  static const boost::system::error_category& kParserErrors =
      beast::http::make_error_code(beast::http::error::end_of_stream).category();
  if (error.category() != kParserErrors || error == beast::http::error::end_of_stream) return 0;
  if (error == beast::http::error::header_limit) return 431;
  if (error == beast::http::error::body_limit) return 413;
  return 400;
}

bool HandlerAsksToClose(const http::BufferedResponse& response) {
  std::string_view value = response.header().Get("Connection");
  return value.size() == 5 && strncasecmp(value.data(), "close", 5) == 0;
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerState> state, tcp::socket socket)
    : state_(std::move(state)), socket_(std::move(socket)), entry_(socket_.native_handle()) {}

Connection::~Connection() { state_->tracker.Remove(entry_); }

void Connection::Serve() {
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  while (ServeOne()) {
  }
  CloseGracefully();
}

bool Connection::ServeOne() {
  RequestParser parser(request_);
  ActivityStream stream(socket_, state_->tracker, entry_);
  boost::system::error_code error;
  beast::http::read_header(stream, buffer_, parser, error);
  if (!error && parser.expects_continue() && !parser.is_done()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(socket_, asio::buffer(kContinue.data(), kContinue.size()), error);
  }
  if (!error) beast::http::read(stream, buffer_, parser, error);
  if (error) {
    if (int status = MalformedRequestStatus(error)) ReplyMalformed(status);
    return false;
  }

  response_.Reset();
  state_->handler(response_, request_);
  bool keep_alive = parser.keep_alive() && !HandlerAsksToClose(response_) && !state_->tracker.ShuttingDown();
  std::string_view connection_field = !keep_alive ? "close" : parser.version() < 11 ? "keep-alive" : "";
  if (!Send(connection_field, request_.method != "HEAD") || !keep_alive) return false;
  // Bytes already buffered are the start of the next request, so the connection is not idle.
  return buffer_.size() > 0 || state_->tracker.MarkIdle(entry_);
}

void Connection::ReplyMalformed(int status) {
  response_.Reset();
  response_.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response_.WriteHeader(status);
  response_.Write(std::to_string(status) + " " + std::string(http::StatusText(status)));
  Send("close", true);
}

bool Connection::Send(std::string_view connection_field, bool with_body) {
  head_.clear();
  AppendResponseHead(head_, response_, connection_field);
  std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::const_buffer()};
  if (with_body && StatusAllowsBody(response_.status())) buffers[1] = asio::buffer(response_.body());
  boost::system::error_code error;
  asio::write(socket_, buffers, error);
  return !error;
}

void Connection::CloseGracefully() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  // During a shutdown the drain is skipped: the connection goes at once.
  if (!state_->tracker.MarkIdle(entry_)) return;
  auto until = std::chrono::steady_clock::now() + kLingerTime;
  std::array<char, 4096> scratch;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return;
    boost::system::error_code error;
    socket_.read_some(asio::buffer(scratch), error);
    if (error) return;
  }
}

}  // namespace httpserver
