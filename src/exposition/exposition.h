#pragma once

// The metrics exposition: one scrape's gather, answered in the format and content coding that the
// request negotiates.

#include "exposition/body_cache.h"
#include "http/message.h"
#include "prom/model.h"

namespace exposition {

// Answers any request method. A gather with errors gets status 500 and none of the families, and
// so does a body that cannot be compressed. With a cache, a body kept for the gatherer's current
// version is answered without a gather.
void Serve(prom::Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request,
           BodyCache* cache = nullptr);

}  // namespace exposition
