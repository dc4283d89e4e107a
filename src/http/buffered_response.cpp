/*
 * Collects a response in memory; a stored status of 0 means that none has been set yet.
 */
#include "http/buffered_response.h"

namespace http {

void BufferedResponse::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void BufferedResponse::Write(std::string_view bytes) {
  WriteHeader(200);
  body_.append(bytes);
}

void BufferedResponse::Reset() {
  header_ = Headers();
  status_ = 0;
  body_.clear();
}

}  // namespace http
