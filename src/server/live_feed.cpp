#include "server/live_feed.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <string>

#include "live/feed.h"
#include "live/socket_server.h"
#include "live/state_file.h"
#include "logging/logger.h"
#include "server/json_string.h"

namespace server {
namespace {

// How often the state file is brought up to date when the collector changed.
constexpr std::chrono::seconds kStateSaveInterval(5);

bool IsLoopback(const std::string& address) {
  if (address == "localhost") return true;
  std::string bare = address.size() > 2 && address.front() == '[' ? address.substr(1, address.size() - 2) : address;
  boost::system::error_code error;
  boost::asio::ip::address parsed = boost::asio::ip::make_address(bare, error);
  return !error && parsed.is_loopback();
}

// Anyone who reaches the port could write the metrics: refused unless the port is local or every
// client must prove who it is.
util::Error CheckWriteAccess(const config::Config& config, const webconfig::WebConfig* web_config) {
  if (IsLoopback(config.Address)) return {};
  if (web_config != nullptr && !web_config->basic_auth_users.empty()) return {};
  if (web_config != nullptr && web_config->tls &&
      web_config->tls->client_auth == webconfig::ClientAuth::kRequireAndVerifyClientCert) {
    return {};
  }
  return util::Error("live.http: POST /events would be open to anyone on address " + config.Address +
                     "; listen on loopback, or set basic_auth_users or client_auth_type RequireAndVerifyClientCert "
                     "in the web config file");
}

live::Limits FeedLimits(const config::LiveConfig& configured) {
  live::Limits limits;
  if (configured.MaxResources > 0) limits.max_resources = configured.MaxResources;
  if (configured.MaxKinds > 0) limits.max_kinds = configured.MaxKinds;
  return limits;
}

live::SocketLimits SocketLimitsOf(const config::Config& config) {
  live::SocketLimits limits;
  limits.idle_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(config.Server.IdleTimeout.ns));
  return limits;
}

}  // namespace

util::Result<std::unique_ptr<LiveFeed>> LiveFeed::SetUp(const config::Config& config,
                                                        const webconfig::WebConfig* web_config,
                                                        metrics::Prometheus& collector) {
  if (!config.Live) return std::unique_ptr<LiveFeed>();
  if (config.Live->Socket.empty() && !config.Live->Http) {
    if (!config.Live->StateFile.empty())
      logging::Warn("live.state_file is not used: neither live.socket nor live.http is on");
    return std::unique_ptr<LiveFeed>();
  }
  const config::LiveConfig& settings = *config.Live;
  if (settings.Http) {
    if (util::Error error = CheckWriteAccess(config, web_config)) return error;
  }
  std::unique_ptr<LiveFeed> made(new LiveFeed());
  made->http_ = settings.Http;
  collector.StartLiveFeed();
  if (!settings.StateFile.empty()) {
    made->state_file_ = std::make_unique<live::StateFile>(settings.StateFile);
    made->state_file_->Load(collector);
  }
  made->feed_ = std::make_unique<live::Feed>(collector, FeedLimits(settings));
  if (!settings.Socket.empty()) {
    auto socket = live::SocketServer::Listen(settings.Socket, *made->feed_, SocketLimitsOf(config));
    if (!socket.ok()) return socket.error;
    made->socket_ = std::move(socket.value);
    logging::Infof("Live feed: listening on the socket %s", settings.Socket);
  }
  if (made->state_file_) made->state_file_->Start(collector, kStateSaveInterval);
  logging::Infof("Live feed on (socket %s, POST /events %s, state file %s)",
                 settings.Socket.empty() ? "none" : settings.Socket, settings.Http ? "on" : "off",
                 settings.StateFile.empty() ? "none" : settings.StateFile);
  return made;
}

LiveFeed::~LiveFeed() = default;

void LiveFeed::ServeEvents(http::ResponseWriter& writer, const http::Request& request) {
  if (request.method != "POST") {
    writer.Header().Set("Allow", "POST");
    http::Error(writer, "405 method not allowed", 405);
    return;
  }
  live::Feed::BatchResult result = feed_->ApplyBatch(request.body);
  writer.Header().Set("Content-Type", "application/json");
  if (result.errors.empty()) {
    writer.WriteHeader(200);
    writer.Write("{\"applied\":" + std::to_string(result.applied) + "}\n");
    return;
  }
  std::string body = "{\"errors\":[";
  for (size_t i = 0; i < result.errors.size(); i++) {
    if (i > 0) body += ',';
    body += JsonString(result.errors[i]);
  }
  body += "]}\n";
  writer.WriteHeader(400);
  writer.Write(body);
}

void LiveFeed::Stop() {
  if (socket_) socket_->Stop();
  // A failed last save is logged by the state file, where it fails.
  if (state_file_) util::IgnoreError(state_file_->Stop());
}

}  // namespace server
