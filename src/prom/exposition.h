#pragma once

// The metrics exposition: one scrape's gather, answered in the format and content coding that the
// request negotiates.

#include "http/message.h"
#include "prom/model.h"

namespace prom {

// Answers any request method. A gather with errors gets status 500 and none of the families.
void ServeExposition(Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request);

}  // namespace prom
