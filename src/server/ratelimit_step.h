#pragma once

#include <cstdint>
#include <memory>

#include "ratelimit/ratelimit.h"
#include "server/request.h"
#include "util/gotext.h"

namespace server {

// The metrics path's rate-limit step: each request takes a token or is answered 429 "rate limited".
// The option values are only logged. Without a limiter (it could not be made) every request passes.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter, util::Duration interval_option,
                      int64_t size_option);

}  // namespace server
