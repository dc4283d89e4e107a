/*
 * Stores header fields as a plain list that is searched in order without regard to case, and
 * builds the plain-text error replies on top of the ResponseWriter interface.
 */
#include "http/message.h"

#include <algorithm>

#include "util/ascii.h"

namespace http {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (util::EqualFold(field, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& field) { return util::EqualFold(field.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Removing every match first means that the new value goes to the end of the list, not to the
  // old field's place.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return util::EqualFold(field.first, name); });
}

void Error(ResponseWriter& writer, std::string_view text, int status) {
  writer.Header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.Header().Set("X-Content-Type-Options", "nosniff");
  // The status must be set before the body, because a first Write would fix it at 200.
  writer.WriteHeader(status);
  std::string body(text);
  body += '\n';
  writer.Write(body);
}

void NotFound(ResponseWriter& writer, const Request&) { Error(writer, "404 page not found", 404); }

}  // namespace http
