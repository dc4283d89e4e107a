// The admission check of a request whose head is in: at once, or after a wait in the queue of slow
// checks while the client is watched.

#include <poll.h>

#include "http/status.h"
#include "httpserver/connection.h"
#include "httpserver/redirect_error.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "util/asio.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
using State = ConnectionTracker::Entry::State;
using Clock = ConnectionTracker::Clock;

namespace {

// How long a request turned away for a full queue of slow checks waits for its 503: a client that
// keeps trying gets a few answers a second, not thousands, and the serving threads stay free.
constexpr std::chrono::seconds kHoldBack(1);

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

asio::awaitable<Connection::Admitted> Connection::Admit() {
  if (!state_.admit) co_return Admitted::kYes;
  Admission admission = state_.admit(route_, request_, ClientAddress(), response_);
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

}  // namespace httpserver
