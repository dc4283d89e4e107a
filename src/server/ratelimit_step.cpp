/*
 * Wraps a handler so that a token is asked of the shared limiter before the handler runs; a
 * refused request is counted and answered here.
 */
#include "server/ratelimit_step.h"

#include "logging/logger.h"
#include "selfstats/counters.h"

namespace server {

http::Handler Ratelimit(http::Handler next, std::shared_ptr<ratelimit::RateLimiter> limiter,
                        util::Duration interval_option, int64_t size_option) {
  logging::Info("ratelimit middleware init");
  logging::Debugf("ratelimit middleware init rateLimitInterval: %v, rateLimitSize: %v\n", interval_option, size_option);
  if (!limiter) return next;
  // The closure owns the handler and a share of the limiter, so both last as long as the returned
  // handler.
  return [next = std::move(next), limiter = std::move(limiter)](http::ResponseWriter& writer,
                                                                const http::Request& request) {
    if (limiter->Get()) {
      next(writer, request);
      return;
    }
    selfstats::Count(selfstats::Event::kRateLimited);
    writer.Header().Set("Content-Type", "text/html");
    writer.WriteHeader(429);
    writer.Write("rate limited");
  };
}

}  // namespace server
