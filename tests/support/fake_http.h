#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/message.h"

namespace testing_support {

// A request as a handler sees it, without headers or body.
inline http::Request RequestFor(std::string method, std::string path, std::string raw_query = "") {
  http::Request request;
  request.method = std::move(method);
  request.target = raw_query.empty() ? path : path + "?" + raw_query;
  request.path = std::move(path);
  request.raw_query = std::move(raw_query);
  return request;
}

// A response writer that keeps what a handler answered.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  void Write(std::string_view bytes) override {
    WriteHeader(200);
    body += bytes;
  }

  // A header's value, or nullopt when the handler did not set it.
  std::optional<std::string> Get(std::string_view name) const {
    if (!headers.Has(name)) return std::nullopt;
    return std::string(headers.Get(name));
  }

  http::Headers headers;
  int status = 0;
  std::string body;
};

}  // namespace testing_support
