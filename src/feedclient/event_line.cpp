/*
 * Builds the feed's JSON lines from fmt templates, where a doubled brace stands for a literal one.
 * The templates put no quotes around text values, since util::JsonString supplies them together
 * with the escapes.
 */
#include "feedclient/event_line.h"

#include <fmt/format.h>

#include "util/json_string.h"

namespace feedclient {
namespace {

std::string_view Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string StateLine(std::string_view kind, std::string_view name, std::string_view state) {
  // The name comes before the kind here, unlike in the parameters: kind "k", name "n" and state
  // "s" give {"type":"state","name":"n","kind":"k","state":"s"}.
  return fmt::format("{{\"type\":\"state\",\"name\":{},\"kind\":{},\"state\":{}}}\n", util::JsonString(name),
                     util::JsonString(kind), util::JsonString(state));
}

std::string CheckApplyLine(const CheckApplyRun& run) {
  // The comma belongs to the optional part, so an unset count leaves no trace, while a count of 0
  // is still written as ,"count":0.
  std::string count = run.count ? fmt::format(",\"count\":{}", *run.count) : "";
  return fmt::format("{{\"type\":\"checkapply\",\"kind\":{},\"apply\":{},\"eventful\":{},\"errorful\":{}{}}}\n",
                     util::JsonString(run.kind), Bool(run.apply), Bool(run.eventful), Bool(run.errorful), count);
}

std::string ManagedLine(std::string_view kind, int64_t count) {
  return fmt::format("{{\"type\":\"managed\",\"kind\":{},\"count\":{}}}\n", util::JsonString(kind), count);
}

std::string RemoveLine(std::string_view name) {
  return fmt::format("{{\"type\":\"remove\",\"name\":{}}}\n", util::JsonString(name));
}

// fmt writes the shortest text that reads back to the same number, which is always a JSON number
// for a finite value.
std::string GraphLine(double start_time) {
  return fmt::format("{{\"type\":\"graph\",\"start_time\":{}}}\n", start_time);
}

}  // namespace feedclient
