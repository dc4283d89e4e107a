/*
 * Answers a health probe from the given name alone, without looking at any other state.
 */
#include "server/health.h"

#include <string>

#include "util/goformat.h"
#include "util/json_string.h"

namespace server {

void ServeHealthz(std::string_view name, http::ResponseWriter& writer) {
  std::string message = util::Sprintf("%s is running normally.", name);
  writer.Header().Set("Content-Type", "application/json");
  // JsonString supplies the quotation marks around each value, so the literals here leave them
  // out.
  std::string body = "{\"status\":" + util::JsonString("ok") + ",\"message\":" + util::JsonString(message) + "}\n";
  writer.WriteHeader(200);
  writer.Write(body);
}

}  // namespace server
