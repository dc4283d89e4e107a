#pragma once

#include <string_view>

#include "http/message.h"

namespace server {

// "/healthz": {"status":"ok","message":"NAME is running normally."} and a line feed, for every
// request method.
void ServeHealthz(std::string_view name, http::ResponseWriter& writer, const http::Request& request);

}  // namespace server
