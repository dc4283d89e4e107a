#include "http/buffered_response.h"

namespace http {

void BufferedResponse::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

bool BufferedResponse::Write(std::string_view bytes) {
  WriteHeader(200);
  body_.append(bytes);
  return true;
}

void BufferedResponse::Reset() {
  header_ = Headers();
  status_ = 0;
  body_.clear();
}

}  // namespace http
