#pragma once

// The live feed of the engine's events, as the configuration's live block sets it up: the collector
// switched from sample data to the feed, the state file, the Unix socket and the POST /events
// handler.

#include <memory>

#include "config/records.h"
#include "http/message.h"
#include "util/error.h"
#include "webconfig/web_config.h"

namespace metrics {
class ResourceStateCollector;
}
namespace live {
class Feed;
class SocketServer;
class StateFile;
}  // namespace live

namespace server {

class BatchThread;

class LiveFeed {
 public:
  // Nothing, and sample data kept, unless the block turns on a socket or HTTP. A write endpoint
  // open to anyone, or a socket that cannot be served, is an error. `web_config` is null without a
  // web configuration file. The feed fills `collector`, which must outlive it.
  static util::Result<std::unique_ptr<LiveFeed>> SetUp(const config::Config& config,
                                                       const webconfig::WebConfig* web_config,
                                                       metrics::ResourceStateCollector& collector);
  ~LiveFeed();

  bool http() const { return http_; }
  // POST /events: the body is a batch of lines, applied all or nothing on the batch thread; 429
  // while another batch is there.
  void ServeEvents(http::ResponseWriter& writer, const http::Request& request);
  // Closes the socket once its clients' lines sent so far are applied, and saves the state file a
  // last time; the error of that save, already logged.
  util::Error Stop();

 private:
  LiveFeed() = default;

  bool http_ = false;
  std::unique_ptr<live::Feed> feed_;
  std::unique_ptr<live::StateFile> state_file_;
  std::unique_ptr<live::SocketServer> socket_;
  std::unique_ptr<BatchThread> batches_;  // with http
};

}  // namespace server
