#include "server/live_feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "live/feed.h"
#include "live/refused_lines.h"
#include "live/socket_server.h"
#include "live/state_file.h"
#include "logging/logger.h"
#include "server/batch_thread.h"
#include "systemd/listen_sockets.h"
#include "util/json_string.h"

namespace server {
namespace {

// At the stop, how long the socket's connections may take to apply what their clients sent.
constexpr std::chrono::seconds kSocketDrainTime(1);

// A 400 answer lists the errors of the first bad lines, each cut short, while the whole answer
// stays under kMaxErrorsAnswer, and counts the rest: no batch makes an answer larger than itself.
constexpr size_t kListedErrors = 100;
constexpr size_t kMaxErrorText = 1024;
constexpr size_t kMaxErrorsAnswer = 64 * 1024;

namespace ip = boost::asio::ip;

bool IsLoopback(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

bool IsLoopback(const std::string& address) {
  if (address == "localhost") return true;
  std::string bare = address.size() > 2 && address.front() == '[' ? address.substr(1, address.size() - 2) : address;
  boost::system::error_code error;
  ip::address parsed = ip::make_address(bare, error);
  return !error && IsLoopback(parsed);
}

// The address a socket is bound to; nullopt for one that is not an IP socket.
std::optional<ip::address> BoundAddress(int fd) {
  sockaddr_storage bound{};
  socklen_t size = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return std::nullopt;
  if (bound.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
    return ip::address_v4(ntohl(v4.sin_addr.s_addr));
  }
  if (bound.ss_family == AF_INET6) {
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6&>(bound).sin6_addr.s6_addr, bytes.size());
    return ip::address_v6(bytes);
  }
  return std::nullopt;
}

struct Exposure {
  std::string address;  // as the error names it
  bool loopback = false;
};

// Where the port that takes POST /events listens. A socket passed by the service manager is served
// whatever the configuration says, so its own address counts then.
Exposure ServedAddress(const config::Config& config) {
  std::vector<int> passed = systemd::PassedListenSockets();
  if (passed.empty()) return {config.Address, IsLoopback(config.Address)};
  Exposure exposure{.address = "", .loopback = true};
  for (int fd : passed) {
    std::optional<ip::address> bound = BoundAddress(fd);
    if (!exposure.address.empty()) exposure.address += ", ";
    exposure.address += bound ? bound->to_string() : "of a socket that is not IP";
    exposure.loopback = exposure.loopback && bound && IsLoopback(*bound);
  }
  exposure.address += " (the socket passed by the service manager)";
  return exposure;
}

// Anyone who reaches the port could write the metrics: refused unless the port is local or every
// client must prove who it is.
util::Error CheckWriteAccess(const config::Config& config, const webconfig::WebConfig* web_config) {
  Exposure exposure = ServedAddress(config);
  if (exposure.loopback) return {};
  if (web_config != nullptr && !web_config->basic_auth_users.empty()) return {};
  if (web_config != nullptr && web_config->tls &&
      web_config->tls->client_auth == webconfig::ClientAuth::kRequireAndVerifyClientCert) {
    return {};
  }
  return util::Error("live.http: POST /events would be open to anyone on address " + exposure.address +
                     "; listen on loopback, or set basic_auth_users or client_auth_type RequireAndVerifyClientCert "
                     "in the web config file");
}

// At most `limit` bytes of `text`, cut at a character boundary.
std::string_view CutShort(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return text.substr(0, cut);
}

std::string ErrorsAnswer(const live::Feed::BatchResult& result) {
  static constexpr std::string_view kEnd = "]}\n";
  std::string body = "{\"errors\":[";
  // Room for the count of those left out, and the end.
  const size_t budget = kMaxErrorsAnswer - 64;
  int64_t listed = 0;
  for (const std::string& error : result.errors) {
    std::string_view text = CutShort(error, kMaxErrorText);
    std::string item = util::JsonString(text.size() < error.size() ? std::string(text) + " ..." : std::string(text));
    if (body.size() + item.size() + 1 > budget) break;
    if (listed > 0) body += ',';
    body += item;
    listed++;
  }
  if (result.refused > listed) {
    if (listed > 0) body += ',';
    body += "\"... " + std::to_string(result.refused - listed) + " more\"";
  }
  body += kEnd;
  return body;
}

// The configuration's values, resolved when it was decoded.
live::Limits FeedLimits(const config::LiveConfig& configured) {
  return {.max_resources = configured.MaxResources, .max_kinds = configured.MaxKinds};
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
                                                        metrics::ResourceStateCollector& collector) {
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
  if (settings.Http) made->batches_ = std::make_unique<BatchThread>();
  collector.StartLiveFeed();
  if (!settings.StateFile.empty()) {
    auto state_file = live::StateFile::Open(settings.StateFile, FeedLimits(settings), collector);
    if (!state_file.ok()) return state_file.error;
    made->state_file_ = std::move(state_file.value);
  }
  made->feed_ = std::make_unique<live::Feed>(collector, FeedLimits(settings));
  if (!settings.Socket.empty()) {
    auto socket = live::SocketServer::Listen(settings.Socket, *made->feed_, SocketLimitsOf(config));
    if (!socket.ok()) return socket.error;
    made->socket_ = std::move(socket.value);
    logging::Infof("Live feed: listening on the socket %s", settings.Socket);
  }
  if (made->state_file_) {
    made->state_file_->Start(collector, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::nanoseconds(settings.SaveInterval.ns)));
  }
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
  live::Feed::BatchResult result;
  if (!batches_->TryRun([&] { result = feed_->ApplyBatch(request.body, kListedErrors); })) {
    writer.Header().Set("Retry-After", "1");
    http::Error(writer, "another batch of events is being applied; retry later", 429);
    return;
  }
  writer.Header().Set("Content-Type", "application/json");
  if (result.refused == 0) {
    writer.WriteHeader(200);
    writer.Write("{\"applied\":" + std::to_string(result.applied) + "}\n");
    return;
  }
  if (live::RefusedLines().Allow()) {
    logging::Warnf("Live feed: POST /events refused a batch of %d bad lines, the first: %s", result.refused,
                   CutShort(result.errors.front(), kMaxErrorText));
  }
  writer.WriteHeader(400);
  writer.Write(ErrorsAnswer(result));
}

util::Error LiveFeed::Stop() {
  // What feeders have sent already is applied before the last save.
  if (socket_) socket_->Stop(std::chrono::steady_clock::now() + kSocketDrainTime);
  return state_file_ ? state_file_->Stop() : util::Error();
}

}  // namespace server
