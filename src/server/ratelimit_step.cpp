#include "server/ratelimit_step.h"

#include "logging/logger.h"
#include "selfstats/counters.h"

namespace server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter, util::Duration interval_option,
                      int64_t size_option) {
  logging::Info("ratelimit middleware init");
  logging::Debugf("ratelimit middleware init rateLimitInterval: %v, rateLimitSize: %v\n", interval_option, size_option);
  return [limiter = std::move(limiter)](Request& request) {
    if (!limiter) return;
    if (util::Error refused = limiter->Get()) {
      selfstats::Count(selfstats::Event::kRateLimited);
      request.error = refused;
      request.Fail(429);
    }
  };
}

}  // namespace server
