#include "httpserver/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include "http/status.h"
#include "httpserver/beast.h"
#include "httpserver/listen_address.h"
#include "httpserver/request_parser.h"
#include "httpserver/response_head.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "selfstats/counters.h"
#include "util/ascii.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace httpserver {
namespace asio = boost::asio;
namespace beast = boost::beast;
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
constexpr size_t kMinRead = 256;
// How long a request turned away for a full queue of slow checks waits for its 503: a client that
// keeps trying gets a few answers a second, not thousands, and the serving threads stay free.
constexpr std::chrono::seconds kHoldBack(1);
// How much of a request's method and target a log line quotes.
constexpr size_t kQuotedMethodBytes = 16;
constexpr size_t kQuotedTargetBytes = 64;

auto Redirect(boost::system::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

// The status for a request that could not be read, or 0 when the client just went away.
int MalformedRequestStatus(const boost::system::error_code& error, bool head_done) {
  static const boost::system::error_category& kParserErrors =
      beast::http::make_error_code(beast::http::error::end_of_stream).category();
  if (error.category() != kParserErrors || error == beast::http::error::end_of_stream) return 0;
  if (error == beast::http::error::header_limit) return 431;
  if (error == beast::http::error::buffer_overflow) return head_done ? 400 : 431;
  if (error == beast::http::error::body_limit) return 413;
  return 400;
}

bool HandlerAsksToClose(const http::BufferedResponse& response) {
  return util::EqualFold(response.header().Get("Connection"), "close");
}

// True when the client has closed its side of the connection, or the connection has been shut
// down under it (shed at the cap, or timed out).
bool ClientGone(int fd) {
  pollfd watched{fd, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// What a slow check and a watch on the socket tell the connection waiting for them. Both write
// only on the connection's own thread, then cancel `wake`.
struct Connection::SlowCheckWait {
  explicit SlowCheckWait(const asio::any_io_executor& executor) : wake(executor, Clock::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<SlowCheckQueue::Outcome> outcome;
  bool admitted = false;  // written by the check thread before it posts the outcome
  bool client_stirred = false;
};

namespace {}  // namespace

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
  // - What the connection refers to outlives it: ~Server (server.cpp) stops and joins the I/O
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
    if (int status = MalformedRequestStatus(error, parser.is_header_done())) co_await ReplyMalformed(status);
    co_return false;
  }
  if (parser.unsupported_coding()) {
    co_await ReplyMalformed(501);
    co_return false;
  }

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

asio::awaitable<bool> Connection::ReadBody(RequestParser& parser, Clock::time_point deadline) {
  if (parser.is_done()) co_return true;
  if (state_.keeps_body && state_.keeps_body(request_)) parser.KeepBody();
  state_.tracker.Enter(entry_, State::kReading, deadline);
  boost::system::error_code error;
  if (parser.expects_continue()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await Write({asio::buffer(kContinue.data(), kContinue.size()), asio::const_buffer()}, error);
  }
  if (!error) co_await Parse(parser, false, error);
  if (!error) co_return true;
  if (int status = MalformedRequestStatus(error, true)) co_await ReplyMalformed(status);
  co_return false;
}

asio::awaitable<bool> Connection::WaitForRequest() {
  while (!SkipBlankLines()) {
    // Waiting for readability first keeps an idle connection from holding a read buffer.
    boost::system::error_code error;
    if (buffer_.size() == 0 && !HasPendingInput()) {
      co_await socket_.async_wait(tcp::socket::wait_read, Redirect(error));
    }
    if (!error) co_await ReadMore(error);
    if (error) co_return false;
  }
  co_return true;
}

// Empty lines before a request line are skipped. True when the buffer starts with the next request.
bool Connection::SkipBlankLines() {
  while (buffer_.size() > 0) {
    const char* data = static_cast<const char*>(buffer_.data().data());
    if (data[0] == '\n') {
      buffer_.consume(1);
    } else if (data[0] == '\r' && buffer_.size() >= 2 && data[1] == '\n') {
      buffer_.consume(2);
    } else {
      return data[0] != '\r';
    }
  }
  return false;
}

asio::awaitable<void> Connection::Parse(RequestParser& parser, bool head_only, error_code& error) {
  while (!(head_only ? parser.is_header_done() : parser.is_done())) {
    size_t used = 0;
    if (buffer_.size() > 0) {
      used = parser.put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == beast::http::error::need_more) error = {};
      if (error) co_return;
    }
    if (used > 0) continue;
    co_await ReadMore(error);
    if (error == asio::error::eof) parser.put_eof(error);
    if (error) co_return;
  }
}

asio::awaitable<void> Connection::ReadMore(error_code& error) {
  size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) {
    error = beast::http::error::buffer_overflow;
    co_return;
  }
  boost::system::error_code ignored;
  size_t wanted = std::min(std::max<size_t>(socket_.available(ignored), kMinRead), room);
  size_t read = tls_ ? co_await tls_->ReadSome(buffer_.prepare(wanted), error)
                     : co_await socket_.async_read_some(buffer_.prepare(wanted), Redirect(error));
  buffer_.commit(read);
}

asio::awaitable<void> Connection::Write(const std::array<asio::const_buffer, 2>& buffers, error_code& error) {
  if (tls_) {
    co_await tls_->Write(buffers, error);
  } else {
    co_await asio::async_write(socket_, buffers, Redirect(error));
  }
}

bool Connection::HasFirstTlsRecord() const {
  constexpr size_t kRecordHeader = 5;  // type, version, length
  if (buffer_.size() < kRecordHeader) return false;
  const auto* header = static_cast<const unsigned char*>(buffer_.data().data());
  return buffer_.size() >= kRecordHeader + (size_t{header[3]} << 8 | header[4]);
}

bool Connection::HasPendingInput() const { return tls_ && tls_->HasPendingInput(); }

void Connection::TimedHandler(HandlerCost cost) {
  auto start = Clock::now();
  state_.handler(response_, request_);
  if (cost == HandlerCost::kVaries) state_.varying_cost.Record(Clock::now() - start);
}

asio::awaitable<Connection::Admitted> Connection::Admit() {
  if (!state_.admit) co_return Admitted::kYes;
  Admission admission = state_.admit(request_, ClientAddress(), response_);
  switch (admission.verdict) {
    case Admission::Verdict::kAdmit: co_return Admitted::kYes;
    case Admission::Verdict::kRefuse: co_return Admitted::kNo;
    case Admission::Verdict::kCheckSlowly: break;
  }
  co_return co_await CheckSlowly(std::move(admission));
}

asio::awaitable<Connection::Admitted> Connection::CheckSlowly(Admission admission) {
  auto wait = std::make_shared<SlowCheckWait>(socket_.get_executor());
  int fd = socket_.native_handle();
  // The connection outlives its check: it leaves this function only once the check has ended or
  // has been withdrawn before it started.
  SlowCheckQueue::Check check{
      .rank = admission.rank,
      .client_gone = [fd] { return ClientGone(fd); },
      .run = [this, wait, slow_check = std::move(admission.slow_check)] { wait->admitted = slow_check(response_); },
      .finished =
          [wait](SlowCheckQueue::Outcome outcome) {
            asio::post(wait->wake.get_executor(), [wait, outcome] {
              wait->outcome = outcome;
              wait->wake.cancel();
            });
          },
  };
  std::optional<SlowCheckQueue::Ticket> ticket = state_.slow_checks->Submit(std::move(check));
  if (!ticket) co_return co_await TurnAway();

  state_.tracker.Enter(entry_, State::kWaitingForAdmission, After(state_.limits.read_header_timeout));
  WatchClient(wait, tcp::socket::wait_read);
  while (!wait->outcome) {
    boost::system::error_code ignored;
    co_await wait->wake.async_wait(Redirect(ignored));
    if (wait->outcome || !wait->client_stirred) continue;
    wait->client_stirred = false;
    if (!ClientGone(fd)) {
      // The client sent more (its body, or the next request pipelined): from now on only a hang-up
      // matters.
      WatchClient(wait, tcp::socket::wait_error);
    } else if (state_.slow_checks->Withdraw(*ticket)) {
      wait->outcome = SlowCheckQueue::Outcome::kSkipped;
    }
    // Otherwise the check is running, and its end is near.
  }
  boost::system::error_code ignored;
  socket_.cancel(ignored);  // the watch
  state_.tracker.Enter(entry_, State::kBusy);
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the loop above ends only once it is set.
  switch (*wait->outcome) {
    case SlowCheckQueue::Outcome::kRan: co_return wait->admitted ? Admitted::kYes : Admitted::kNo;
    case SlowCheckQueue::Outcome::kSkipped: co_return Admitted::kClientGone;
    case SlowCheckQueue::Outcome::kTurnedAway: break;
  }
  co_return co_await TurnAway();
}

void Connection::WatchClient(const std::shared_ptr<SlowCheckWait>& wait, asio::socket_base::wait_type event) {
  socket_.async_wait(event, [wait](const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    wait->client_stirred = true;
    wait->wake.cancel();
  });
}

asio::awaitable<Connection::Admitted> Connection::TurnAway() {
  state_.tracker.Enter(entry_, State::kWaitingForAdmission, After(state_.limits.read_header_timeout));
  bool stayed = co_await HoldBack(kHoldBack);
  state_.tracker.Enter(entry_, State::kBusy);
  if (!stayed) co_return Admitted::kClientGone;
  static logging::LimitedLines turned_away("turned away for a full queue of slow checks", logging::Level::kWarning);
  if (turned_away.Allow()) {
    logging::Warnf("http: too many slow admission checks waiting; answered 503 to %s", ClientAddress());
  }
  response_.Header().Set("Retry-After", std::to_string(state_.slow_checks->RetryAfterSeconds()));
  http::Error(response_, http::StatusText(503), 503);
  co_return Admitted::kNo;
}

asio::awaitable<bool> Connection::HoldBack(std::chrono::nanoseconds delay) {
  auto wait = std::make_shared<SlowCheckWait>(socket_.get_executor());
  wait->wake.expires_after(delay);
  WatchClient(wait, tcp::socket::wait_read);
  bool stayed = true;
  while (true) {
    boost::system::error_code error;
    co_await wait->wake.async_wait(Redirect(error));
    if (!error) break;  // the time is up
    if (!wait->client_stirred) continue;
    wait->client_stirred = false;
    if (ClientGone(socket_.native_handle())) {
      stayed = false;
      break;
    }
    WatchClient(wait, tcp::socket::wait_error);
  }
  boost::system::error_code ignored;
  socket_.cancel(ignored);  // the watch
  co_return stayed;
}

std::string_view Connection::ClientAddress() {
  if (client_address_.empty()) {
    boost::system::error_code ignored;
    client_address_ = socket_.remote_endpoint(ignored).address().to_string();
  }
  return client_address_;
}

asio::awaitable<bool> Connection::RunHandler() {
  std::string failure;
  try {
    HandlerCost cost = state_.cost_of ? state_.cost_of(request_) : HandlerCost::kQuick;
    if (cost == HandlerCost::kSlow || (cost == HandlerCost::kVaries && state_.varying_cost.WorthAWorker())) {
      co_await asio::co_spawn(
          state_.workers,
          [this, cost]() -> asio::awaitable<void> {
            TimedHandler(cost);
            co_return;
          },
          asio::use_awaitable);
    } else {
      TimedHandler(cost);
    }
    co_return true;
  } catch (const std::exception& exception) {
    failure = exception.what();
  } catch (...) {
    failure = "unknown exception";
  }
  static logging::LimitedLines handler_failures("failed handlers", logging::Level::kError);
  if (handler_failures.Allow()) {
    logging::Errorf("http: handler failed serving %s %s: %s", util::QuotePrefix(request_.method, kQuotedMethodBytes),
                    util::QuotePrefix(request_.target, kQuotedTargetBytes), failure);
  }
  response_.Reset();
  http::Error(response_, http::StatusText(500), 500);
  co_return false;
}

asio::awaitable<bool> Connection::Send(std::string_view connection_field, bool with_body) {
  state_.tracker.Enter(entry_, State::kWriting, After(state_.limits.write_timeout));
  head_.clear();
  AppendResponseHead(head_, response_, connection_field);
  std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::const_buffer()};
  if (with_body && StatusAllowsBody(response_.status())) buffers[1] = asio::buffer(response_.body());
  boost::system::error_code error;
  co_await Write(buffers, error);
  co_return !error;
}

asio::awaitable<void> Connection::ReplyMalformed(int status) {
  response_.Reset();
  response_.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response_.WriteHeader(status);
  response_.Write(std::to_string(status) + " " + std::string(http::StatusText(status)));
  co_await Send("close", true);
}

void Connection::ReleaseBuffers() {
  buffer_.shrink_to_fit();
  request_ = http::Request();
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
