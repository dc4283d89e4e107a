// Reading a request: waiting for its first byte, its head, then its body where it is kept.

#include "httpserver/beast.h"
#include "httpserver/connection.h"
#include "httpserver/redirect_error.h"
#include "httpserver/request_parser.h"
#include "util/asio.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
namespace beast = boost::beast;
using State = ConnectionTracker::Entry::State;
using Clock = ConnectionTracker::Clock;

namespace {

// A floor for each read: when the socket reports nothing available yet, the read still asks for
// this much and so waits for data, where an empty buffer would complete at once with nothing.
constexpr size_t kMinRead = 256;

// The status for a request that could not be read, or 0 when the client just went away.
int MalformedRequestStatus(const boost::system::error_code& error, bool head_done) {
  // Errors are told apart by category: one from the socket, such as a reset, is not the parser's,
  // so it yields 0 and no answer is written.
  static const boost::system::error_category& kParserErrors =
      beast::http::make_error_code(beast::http::error::end_of_stream).category();
  if (error.category() != kParserErrors || error == beast::http::error::end_of_stream) return 0;
  if (error == beast::http::error::header_limit) return 431;
  // ReadMore reports this for a full buffer. Before the head is complete the head itself is too
  // large; after it, a piece of the body's framing is.
  if (error == beast::http::error::buffer_overflow) return head_done ? 400 : 431;
  if (error == beast::http::error::body_limit) return 413;
  return 400;
}

}  // namespace

asio::awaitable<bool> Connection::ReadBody(RequestParser& parser, Clock::time_point deadline) {
  if (parser.is_done()) co_return true;
  if (route_.keeps_body) parser.KeepBody();
  // No timer runs here: the tracker's sweep shuts the socket down once the deadline passes, which
  // ends the pending read with an error.
  state_.tracker.Enter(entry_, State::kReading, deadline);
  boost::system::error_code error;
  if (parser.expects_continue()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await Write({asio::buffer(kContinue.data(), kContinue.size()), asio::const_buffer()}, error);
  }
  if (!error) co_await Parse(parser, false, error);
  if (!error) co_return true;
  co_await ReplyToUnreadable(error, true);
  co_return false;
}

asio::awaitable<bool> Connection::WaitForRequest() {
  while (!SkipBlankLines()) {
    // Waiting for readability first keeps an idle connection from holding a read buffer.
    boost::system::error_code error;
    // Input that TLS has already taken no longer makes the socket readable, so waiting here could
    // stall on a request that has arrived.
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
      // A lone '\r' may be half of a line end, so the caller reads on. "\r\n\nGET" loses three
      // bytes and gives true at 'G'.
      return data[0] != '\r';
    }
  }
  return false;
}

// Bytes past the wanted part stay in the buffer, for the body or a pipelined request. Running
// short is no error: need_more is cleared, and more is read once the parser uses nothing.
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
  // Without this check a full buffer would give zero-byte reads, and Parse would loop without
  // progress.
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

bool Connection::HasFirstTlsRecord() const {
  constexpr size_t kRecordHeader = 5;  // type, version, length
  if (buffer_.size() < kRecordHeader) return false;
  const auto* header = static_cast<const unsigned char*>(buffer_.data().data());
  // Length bytes 1 and 44 mean 300, so 305 bytes must be buffered. A length beyond the buffer's
  // limit ends in ReadMore's overflow error.
  return buffer_.size() >= kRecordHeader + (size_t{header[3]} << 8 | header[4]);
}

bool Connection::HasPendingInput() const { return tls_ && tls_->HasPendingInput(); }

asio::awaitable<void> Connection::ReplyToUnreadable(const error_code& error, bool head_done) {
  if (int status = MalformedRequestStatus(error, head_done)) co_await ReplyMalformed(status);
}

}  // namespace httpserver
