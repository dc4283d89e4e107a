#pragma once

// The metrics exposition: one scrape's gather, answered in the format and content coding that the
// request negotiates.

#include "http/message.h"
#include "prom/model.h"

namespace exposition {

// Answers any request method. A gather with errors gets status 500 and none of the families, and
// so does a body that cannot be compressed.
void Serve(prom::Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request);

}  // namespace exposition
