#pragma once

// One request to the metrics path travelling along the server's chain of steps.

#include <functional>
#include <vector>

#include "http/message.h"
#include "util/error.h"

namespace server {

struct Request;

// One step of the chain. A step that refuses the request sets Error and answers it (normally with Fail).
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request& request;
  http::ResponseWriter& response_writer;
  util::Error error;
  const std::vector<HandlerFunc>& handlers;

  // Answers with the status, "Content-Type" "text/html" and the error's text as the whole body.
  void Fail(int code);
};

}  // namespace server
