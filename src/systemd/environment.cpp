/*
 * Reads whole numbers from the environment.
 */
#include "systemd/environment.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace systemd {

std::optional<long long> EnvironmentNumber(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Parsing stops at the first character that does not fit: "12s" leaves a rest and gives nullopt,
  // as do an empty text and an overflow.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace systemd
