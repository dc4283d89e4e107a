#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace http {

// A ResponseWriter that keeps the whole response in memory; the server sends it once the handler
// has returned. Reset makes it ready for the next request and keeps the body's storage.
class BufferedResponse : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;

  // 200 when the handler set no status.
  int status() const { return status_ == 0 ? 200 : status_; }
  const Headers& header() const { return header_; }
  const std::string& body() const { return body_; }
  void Reset();

 private:
  Headers header_;
  int status_ = 0;
  std::string body_;
};

}  // namespace http
