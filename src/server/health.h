#pragma once

#include <string_view>

#include "http/message.h"

namespace server {

// "/healthz": {"status":"ok","message":"NAME is running normally."} and a line feed, whatever the
// request (its method included).
void ServeHealthz(std::string_view name, http::ResponseWriter& writer);

}  // namespace server
