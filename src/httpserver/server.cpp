#include "httpserver/server.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "httpserver/connection.h"
#include "httpserver/listener.h"
#include "httpserver/server_state.h"
#include "logging/logger.h"
#include "util/gotext.h"

namespace httpserver {
using boost::asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay(5);
constexpr std::chrono::milliseconds kMaxRetryDelay(1000);

// Hands the socket to a thread of its own. Once the shutdown has begun it is closed instead.
util::Error StartConnection(const std::shared_ptr<ServerState>& state, tcp::socket socket) {
  auto connection = std::make_unique<Connection>(state, std::move(socket));
  if (!state->tracker.Add(connection->entry())) return {};
  try {
    std::thread([connection = std::move(connection)] { connection->Serve(); }).detach();
  } catch (const std::system_error& error) {
    return util::Error(std::string("cannot start a connection thread: ") + error.what());
  }
  return {};
}

// Accepts until the shutdown. A failed accept (too many open files, say) does not end serving:
// it waits a little, longer after each failure in a row, and tries again.
void AcceptUntilShutdown(const std::shared_ptr<ServerState>& state, tcp::acceptor& acceptor) {
  std::chrono::milliseconds retry_delay(0);
  while (true) {
    tcp::socket socket(state->io);
    boost::system::error_code accept_error;
    acceptor.accept(socket, accept_error);
    if (state->tracker.ShuttingDown()) return;
    util::Error error = accept_error ? util::Error("Accept error: " + SocketErrorText(accept_error))
                                     : StartConnection(state, std::move(socket));
    if (!error) {
      retry_delay = std::chrono::milliseconds(0);
      continue;
    }
    retry_delay = retry_delay.count() == 0 ? kFirstRetryDelay : std::min(2 * retry_delay, kMaxRetryDelay);
    logging::Errorf("http: %v; retrying in %v", error,
                    util::Duration{std::chrono::nanoseconds(retry_delay).count()});
    if (!state->tracker.SleepUnlessShuttingDown(retry_delay)) return;
  }
}

}  // namespace

Server::Server(std::string address, http::Handler handler)
    : address_(std::move(address)), state_(std::make_shared<ServerState>(std::move(handler))) {}

Server::~Server() { state_->tracker.CloseAll(); }

util::Error Server::ListenAndServe() {
  std::shared_ptr<ServerState> state = state_;
  tcp::acceptor acceptor(state->io);
  if (util::Error error = Listen(address_, acceptor)) return error;
  if (!state->tracker.SetListener(acceptor.native_handle())) return {};
  AcceptUntilShutdown(state, acceptor);
  state->tracker.ClearListener();
  return {};
}

util::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return state_->tracker.Shutdown(deadline);
}

}  // namespace httpserver
