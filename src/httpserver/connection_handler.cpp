// Running the handler of an admitted request, on the I/O thread or a worker as its route's cost says.

#include <exception>

#include "http/status.h"
#include "httpserver/connection.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = ConnectionTracker::Clock;

namespace {

// How much of a request's method and target a log line quotes.
constexpr size_t kQuotedMethodBytes = 16;
constexpr size_t kQuotedTargetBytes = 64;

}  // namespace

void Connection::TimedHandler() {
  auto start = Clock::now();
  (*route_.handler)(response_, request_);
  if (route_.cost == http::HandlerCost::kVaries) state_.varying_cost.Record(Clock::now() - start);
}

asio::awaitable<bool> Connection::RunHandler() {
  std::string failure;
  try {
    http::HandlerCost cost = route_.cost;
    if (cost == http::HandlerCost::kSlow ||
        (cost == http::HandlerCost::kVaries && state_.varying_cost.WorthAWorker())) {
      co_await asio::co_spawn(
          state_.workers,
          [this]() -> asio::awaitable<void> {
            TimedHandler();
            co_return;
          },
          asio::use_awaitable);
    } else {
      TimedHandler();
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

}  // namespace httpserver
