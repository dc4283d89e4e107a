/*
 * Sends the error that the refusing step stored before calling Fail.
 */
#include "server/request.h"

namespace server {

void Request::Fail(int code) {
  response_writer.Header().Set("Content-Type", "text/html");
  response_writer.WriteHeader(code);
  response_writer.Write(error.Text());
}

}  // namespace server
