#pragma once

#include <cstdint>
#include <memory>

#include "http/message.h"
#include "ratelimit/ratelimit.h"
#include "util/gotext.h"

namespace server {

// The metrics path's rate limit, around its handler: each request takes a token or is answered
// 429 "rate limited" without reaching `next`. The option values are only logged. Without a limiter
// (it could not be made) every request passes.
http::Handler Ratelimit(http::Handler next, std::shared_ptr<ratelimit::RateLimiter> limiter,
                        util::Duration interval_option, int64_t size_option);

}  // namespace server
