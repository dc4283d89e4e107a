#include "server/health.h"

#include <string>

#include "server/json_string.h"
#include "util/goformat.h"

namespace server {

void ServeHealthz(std::string_view name, http::ResponseWriter& writer) {
  std::string message = util::Sprintf("%s is running normally.", name);
  writer.Header().Set("Content-Type", "application/json");
  std::string body = "{\"status\":" + JsonString("ok") + ",\"message\":" + JsonString(message) + "}\n";
  writer.WriteHeader(200);
  writer.Write(body);
}

}  // namespace server
