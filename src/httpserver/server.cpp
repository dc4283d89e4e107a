#include "httpserver/server.h"

#include <algorithm>
#include <csignal>

#include "httpserver/connection.h"
#include "httpserver/listener.h"
#include "httpserver/loop_probe.h"
#include "httpserver/server_state.h"
#include "logging/limited.h"
#include "logging/logger.h"
#include "util/allocator_tuning.h"
#include "util/asio.h"
#include "util/gotext.h"

namespace httpserver {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = ConnectionTracker::Clock;

namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay(5);
constexpr std::chrono::milliseconds kMaxRetryDelay(1000);
// Connections shed at once when the process runs out of descriptors.
constexpr int64_t kShedOnExhaustion = 16;

// Logs what escapes a connection or loop instead of ending the process.
void LogFailure(const std::exception_ptr& failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    logging::Errorf("http: connection failed: %s", exception.what());
  } catch (...) {
    logging::Error("http: connection failed");
  }
}

asio::awaitable<void> Sleep(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

bool OutOfDescriptors(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system;
}

// Accepts until the shutdown. A failed accept does not end serving: out of descriptors, it sheds
// connections to make room; otherwise, or with nothing to shed, it waits a little, longer after
// each failure in a row, and tries again.
asio::awaitable<void> AcceptUntilShutdown(ServerState& state, tcp::acceptor& acceptor) {
  std::chrono::milliseconds retry_delay(0);
  while (true) {
    boost::system::error_code error;
    asio::io_context& loop = state.NextLoop();
    tcp::socket socket = co_await acceptor.async_accept(loop, asio::redirect_error(asio::use_awaitable, error));
    // A connection taken just before the shutdown closed the acceptor is still served; dropping it
    // would reset a client that the system had already accepted.
    if (!error) {
      retry_delay = std::chrono::milliseconds(0);
      // The connection is made on its own loop's thread: the accepting thread keeps only the event
      // loops' records of the sockets, which they reuse and never free, so that those lie together
      // and do not pin the memory of connections long gone.
      asio::post(loop, [&state, &loop, socket = std::move(socket)]() mutable {
        if (auto connection = Connection::Open(state, std::move(socket))) {
          // Serve adopts the connection: the spawned function owns it until serving ends.
          asio::co_spawn(loop, Connection::Serve(connection.release()), LogFailure);
        }
      });
      continue;
    }
    // Closed by the shutdown, on this loop.
    if (!acceptor.is_open()) co_return;
    if (OutOfDescriptors(error) && state.tracker.Shed(kShedOnExhaustion) > 0) {
      // The shed connections close on the I/O threads; give them a moment.
      co_await Sleep(std::chrono::milliseconds(1));
      continue;
    }
    retry_delay = retry_delay.count() == 0 ? kFirstRetryDelay : std::min(2 * retry_delay, kMaxRetryDelay);
    static logging::LimitedLines accept_errors("accept errors", logging::Level::kError);
    if (accept_errors.Allow()) {
      logging::Errorf("http: Accept error: %v; retrying in %v", SocketErrorText(error),
                      util::Duration{std::chrono::nanoseconds(retry_delay).count()});
    }
    co_await Sleep(retry_delay);
  }
}

// Closes the connections whose deadline has passed, a few times per shortest timeout; and once a
// flood of connections has gone, hands the memory it took back to the system, on a worker thread.
asio::awaitable<void> SweepForever(ServerState& state) {
  std::chrono::nanoseconds shortest = std::chrono::seconds(8);
  for (auto timeout : {state.limits.read_header_timeout, state.limits.idle_timeout, state.limits.write_timeout}) {
    if (timeout.count() > 0) shortest = std::min(shortest, timeout);
  }
  auto period = std::max<std::chrono::nanoseconds>(shortest / 8, std::chrono::milliseconds(10));
  while (true) {
    co_await Sleep(period);
    state.tracker.Sweep(Clock::now());
    if (state.tracker.FellFarBelowPeak()) asio::post(state.workers, util::ReturnFreedMemory);
  }
}

}  // namespace

HttpServer::HttpServer(ServerOptions options)
    : address_(std::move(options.address)),
      state_(std::make_unique<ServerState>(std::move(options.router), std::move(options.tls), std::move(options.admit),
                                           Resolve(options.limits))) {
  // OpenSSL writes to the socket itself; a client gone mid-answer must fail that write, not end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
}

HttpServer::~HttpServer() {
  state_->tracker.CloseAll();
  for (auto& loop : state_->io_loops) loop->stop();
  for (std::thread& thread : io_threads_) thread.join();
  state_->workers.join();
}

void HttpServer::UseListener(int listening_fd) { inherited_listener_ = listening_fd; }

util::Error HttpServer::ListenAndServe(const std::function<void()>& listening) {
  ServerState& state = *state_;
  // Accepting runs on the calling thread, with a loop of its own.
  asio::io_context accept_loop;
  auto acceptor = std::make_shared<tcp::acceptor>(accept_loop);
  util::Error error = inherited_listener_ >= 0 ? Adopt(inherited_listener_, *acceptor) : Listen(address_, *acceptor);
  if (error) return error;
  // Only the loop that accepts may close the acceptor (closing it, unlike a shutdown of its socket, leaves a
  // socket passed in by the service manager listening for the next process). The tracker drops this
  // before the loop ends.
  auto stop_listening = [weak = std::weak_ptr<tcp::acceptor>(acceptor), &accept_loop] {
    asio::post(accept_loop, [weak] {
      boost::system::error_code ignored;
      if (auto acceptor = weak.lock()) acceptor->close(ignored);
    });
  };
  if (!state.tracker.SetListener(stop_listening)) return {};

  asio::co_spawn(accept_loop, AcceptUntilShutdown(state, *acceptor), LogFailure);
  if (io_threads_.empty()) {
    asio::co_spawn(*state.io_loops.front(), SweepForever(state), LogFailure);
    for (auto& loop : state.io_loops) {
      io_threads_.emplace_back([&loop = *loop] {
        auto keep_running = asio::make_work_guard(loop);
        loop.run();
      });
    }
  }
  if (listening) listening();
  accept_loop.run();
  state.tracker.ClearListener();
  return {};
}

util::Error HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return state_->tracker.Shutdown(deadline);
}

bool HttpServer::LoopsTurn(std::chrono::steady_clock::time_point deadline) {
  return AllTurn(state_->io_loops, deadline);
}

}  // namespace httpserver
