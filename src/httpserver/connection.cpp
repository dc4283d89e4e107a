#include "httpserver/connection.h"

#include <sys/socket.h>

#include <array>
#include <chrono>

#include "httpserver/listen_address.h"
#include "httpserver/redirect_error.h"
#include "httpserver/request_parser.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "selfstats/counters.h"
#include "util/ascii.h"
#include "util/asio.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
using State = ConnectionTracker::Entry::State;
using Clock = ConnectionTracker::Clock;

namespace {

// How long a closing connection keeps reading what the client still sends, so that the close does
// not reset the connection before the client has read the last response.
constexpr std::chrono::milliseconds kLingerTime(500);
// The most that a request can make the connection buffer at once: a head at Beast's limit, one
// chunk's size line, extensions and trailer, or a whole TLS record. Body bytes pass through.
constexpr size_t kMaxBuffered = 17 * 1024;

bool HandlerAsksToClose(const http::BufferedResponse& response) {
  return util::EqualFold(response.header().Get("Connection"), "close");
}

}  // namespace

Connection::Connection(ServerState& state, tcp::socket socket)
    : state_(state), socket_(std::move(socket)), entry_(socket_.native_handle()), buffer_(kMaxBuffered) {
  selfstats::ConnectionOpened();
}

Connection::~Connection() {
  state_.tracker.Remove(entry_);
  selfstats::ConnectionClosed();
}

std::unique_ptr<Connection> Connection::Open(ServerState& state, tcp::socket socket) {
  auto connection = std::make_unique<Connection>(state, std::move(socket));
  if (!state.tracker.Add(connection->entry_)) return nullptr;
  state.tracker.Enter(connection->entry_, State::kNew, connection->After(state.limits.read_header_timeout));
  boost::system::error_code ignored;
  connection->socket_.set_option(tcp::no_delay(true), ignored);
  return connection;
}

asio::awaitable<void> Connection::Serve(Connection* adopted) {
  // Why adopting a raw pointer is safe (a std::unique_ptr parameter would say it, but GCC 12
  // miscompiles a coroutine that takes one):
  // - One owner: `adopted` comes from Open's std::unique_ptr, released at the one co_spawn in
  //   AcceptUntilShutdown (server.cpp), which keeps no other copy.
  // - Adopted before the first suspension point of the body, so from here every way out of the frame
  //   (return, exception, the loop destroying the suspended frame) deletes the connection exactly
  //   once. A frame that never ran (its loop torn down first) leaks it rather than freeing it twice.
  // - What the connection refers to outlives it: ~HttpServer (server.cpp) stops and joins the I/O
  //   threads before ServerState goes, and ServerState declares the tracker, which ~Connection
  //   leaves, before the loops, whose destruction ends the suspended frames (server_state.h).
  std::unique_ptr<Connection> connection(adopted);
  if (!connection->state_.tls || co_await connection->Handshake()) {
    while (co_await connection->ServeOne()) {
    }
  }
  co_await connection->CloseGracefully();
}

asio::awaitable<bool> Connection::Handshake() {
  boost::system::error_code error;
  co_await socket_.async_wait(tcp::socket::wait_read, Redirect(error));
  if (error) co_return false;
  // A TLS client opens with a handshake record; anything else is most likely plain HTTP.
  unsigned char first = 0;
  if (::recv(socket_.native_handle(), &first, 1, MSG_PEEK) != 1) co_return false;
  if (first != 0x16) {
    static constexpr std::string_view kPlainRequest =
        "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
    selfstats::Count(selfstats::Event::kTlsHandshakeFailure);
    co_await asio::async_write(socket_, asio::buffer(kPlainRequest.data(), kPlainRequest.size()), Redirect(error));
    co_return false;
  }
  // The session is made once the first record (the ClientHello) is here whole: a client that stops
  // half-way holds no more than what it sent.
  while (!HasFirstTlsRecord()) {
    co_await ReadMore(error);
    if (error) co_return false;
  }
  std::shared_ptr<asio::ssl::context> context = state_.tls();
  if (!context) co_return false;
  tls_.emplace(std::move(context), socket_,
               std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()));
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
  co_await tls_->Handshake(error);
  if (!error) co_return true;
  selfstats::Count(selfstats::Event::kTlsHandshakeFailure);
  static logging::LimitedLines handshake_errors("TLS handshake errors", logging::Level::kDebug);
  if (handshake_errors.Allow()) {
    boost::system::error_code ignored;
    tcp::endpoint peer = socket_.remote_endpoint(ignored);
    logging::Debugf("http: TLS handshake error from %s: %s", JoinHostPort(peer.address().to_string(), peer.port()),
                    error.message());
  }
  co_return false;
}

Clock::time_point Connection::After(std::chrono::nanoseconds timeout) const {
  if (timeout.count() <= 0) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

asio::awaitable<bool> Connection::ServeOne() {
  if (!co_await WaitForRequest()) co_return false;
  // A request that began on a new connection keeps the deadline counted from the accept.
  auto head_deadline = entry_.state == State::kNew ? entry_.deadline : After(state_.limits.read_header_timeout);
  state_.tracker.Enter(entry_, State::kReading, head_deadline);

  RequestParser parser(request_);
  boost::system::error_code error;
  co_await Parse(parser, true, error);
  if (error) {
    co_await ReplyToUnreadable(error, parser.is_header_done());
    co_return false;
  }
  if (parser.unsupported_coding()) {
    co_await ReplyMalformed(501);
    co_return false;
  }

  route_ = state_.router->Resolve(request_);
  // The admission check decides on the head alone: a refused client is never sent "100 Continue"
  // and never has its body kept.
  Clock::time_point admission_began = Clock::now();
  state_.tracker.Enter(entry_, State::kBusy);
  response_.Reset();
  Admitted admitted = co_await Admit();
  if (admitted == Admitted::kClientGone) co_return false;
  bool handled = true;
  if (admitted == Admitted::kYes) {
    // The wait for the admission is not counted against the client's time to send the request.
    Clock::time_point body_deadline = head_deadline;
    if (body_deadline != Clock::time_point::max()) body_deadline += Clock::now() - admission_began;
    if (!co_await ReadBody(parser, body_deadline)) co_return false;
    state_.tracker.Enter(entry_, State::kBusy);
    handled = co_await RunHandler();
  }
  // A refused request's unread body is not read at all: the connection closes after the answer.
  bool keep_alive = handled && parser.is_done() && parser.may_keep_alive() && !HandlerAsksToClose(response_) &&
                    !state_.tracker.ShuttingDown();
  std::string_view connection_field = !keep_alive ? "close" : parser.version() < 11 ? "keep-alive" : "";
  if (!co_await Send(connection_field, request_.method != "HEAD") || !keep_alive) co_return false;
  // Bytes already buffered are the start of the next request, so the connection is not idle.
  if (buffer_.size() > 0) co_return true;
  ReleaseBuffers();
  co_return state_.tracker.Enter(entry_, State::kIdle, After(state_.limits.idle_timeout));
}

void Connection::ReleaseBuffers() {
  buffer_.shrink_to_fit();
  request_ = http::Request();
  route_ = http::Route();
  response_ = http::BufferedResponse();
  std::string().swap(head_);
}

asio::awaitable<void> Connection::CloseGracefully() {
  if (tls_) tls_->Close();
  boost::system::error_code error;
  socket_.shutdown(tcp::socket::shutdown_send, error);
  ReleaseBuffers();
  // During a shutdown the drain is skipped: the connection goes at once. Otherwise the tracker
  // ends the drain at its deadline.
  if (!state_.tracker.Enter(entry_, State::kIdle, Clock::now() + kLingerTime)) co_return;
  std::array<char, 512> scratch;
  while (!error) co_await socket_.async_read_some(asio::buffer(scratch), Redirect(error));
}

}  // namespace httpserver
