#pragma once

// A live feed: the engine's events, one JSON object per line, applied to the resource-state
// collector. The line format:
//
//   {"type":"checkapply","kind":"Pod","apply":true,"eventful":false,"errorful":true}   ("count":N optional, N >= 1)
//   {"type":"managed","kind":"Pod","count":5}                                           (N >= 0)
//   {"type":"state","name":"web-1","kind":"Pod","state":"soft"}        ("ok", "soft", "hard" or 0, 1, 2)
//   {"type":"remove","name":"web-1"}
//   {"type":"graph","start_time":1765900000.25}
//
// Every field named is required and no other is allowed; kinds and names are 1 to 256 bytes of
// UTF-8. A line that breaks a rule changes nothing and gets an error "line N: what is wrong".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/resource_state_collector.h"
#include "util/error.h"
#include "util/thread_annotations.h"

namespace live {

// What a feed may make the collector hold: beyond them a new resource or a new kind is refused.
struct Limits {
  int64_t max_resources = 1000000;  // entries in the state table
  int64_t max_kinds = 10000;        // distinct `kind` values
};

// Thread-safe; one per process. Updates from all connections are applied one at a time.
class Feed {
 public:
  Feed(metrics::ResourceStateCollector& collector, Limits limits);

  // Parses and applies one line (without its line end); `line_number` counts from 1 on its stream.
  // Returns an empty Error on success, else the error text "line N: ..." and nothing applied.
  util::Error ApplyLine(std::string_view line, int64_t line_number);

  struct BatchResult {
    int64_t applied = 0;              // lines applied
    int64_t refused = 0;              // bad lines; when not 0 nothing was applied
    std::vector<std::string> errors;  // the errors of the first bad lines, `max_errors` at most
  };
  // Lines of a stream, each applied on its own as ApplyLine does, in one go: all decoded first, then
  // applied a few hundred at a time under one hold of the collector's lock. Appends each bad line's
  // error and a "\n" to `errors`, in line order; returns how many lines were refused.
  struct NumberedLine {
    std::string_view text;
    int64_t number;
  };
  size_t ApplyLines(std::span<const NumberedLine> lines, std::string& errors);

  // Checks every line of a body (lines split on "\n", a final line without "\n" counts, an empty
  // final line does not), then applies all or none.
  BatchResult ApplyBatch(std::string_view body, size_t max_errors = SIZE_MAX);

  static constexpr size_t kMaxLineBytes = 64 * 1024;

 private:
  metrics::ResourceStateCollector& collector_;
  const Limits limits_;
  util::Mutex mutex_;  // one writer at a time, so that a limit checked is still the limit applied
};

}  // namespace live
