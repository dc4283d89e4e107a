#pragma once

// One live-feed line per event, built from the command line's values. Texts are JSON-escaped, so
// kinds and names may hold quotes, backslashes and any UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedclient {

struct CheckApplyRun {
  std::string kind;
  bool apply = false;
  bool eventful = false;
  bool errorful = false;
  std::optional<int64_t> count{};
};

// Each ends with a line feed.
std::string StateLine(std::string_view kind, std::string_view name, std::string_view state);
std::string CheckApplyLine(const CheckApplyRun& run);
std::string ManagedLine(std::string_view kind, int64_t count);
std::string RemoveLine(std::string_view name);
std::string GraphLine(double start_time);

}  // namespace feedclient
