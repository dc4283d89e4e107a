// The service's life after set-up: serving with the signal watcher and the service manager told,
// the exit latch, and the graceful stop.

#include <chrono>
#include <thread>

#include "httpserver/server.h"
#include "logging/file_rotator.h"
#include "logging/logger.h"
#include "logging/setup.h"
#include "server/live_feed.h"
#include "server/server.h"
#include "server/signals.h"
#include "tls/context_source.h"

namespace server {

util::Error Server::Run() {
  // Catch the signals before serving starts, so that none arriving once the port is open is missed.
  SignalQueue signals;
  SignalActions actions{.stop = [this] { Exit(); },
                        .reopen =
                            [this] {
                              log_file_->Reopen();
                              if (tls_contexts_) tls_contexts_->RequestCheck();
                            }};
  std::thread([signals, actions] { HandleSignals(signals, actions); }).detach();
  logging::Infof("%s sucessfully setup. SetUp running.", Name);
  logging::Infof("Runing  %s", Name);
  util::Error error = server->ListenAndServe(
      [this] { service_manager_.Ready([this](auto deadline) { return server->LoopsTurn(deadline); }); });
  if (error) {
    logging::Errorf("ListenAndServe Error: %s\n", error);
    return error;
  }
  return {};
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal.set_value(); });
}

void Server::WaitForExit() { exit_signal_closed_.wait(); }

void Server::Stop() {
  service_manager_.Stopping();
  logging::Info("Stopping Server");
  logging::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  util::Error error = server->Shutdown(deadline);
  if (!error) {
    logging::Info("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    logging::Warn("Server shutdown timed out");
  } else {
    logging::Errorf("Server Shutdown Error: %s", error);
  }
  if (!live_feed_) return;
  // A last save that failed loses what changed since the one before: the exit status says so.
  if (util::Error error = live_feed_->Stop(); error && !Error) Error = error;
}

}  // namespace server
