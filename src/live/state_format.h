#pragma once

// The text of a state file: one JSON object per line. A header line, then one line per series of
// the kept families, per kind the table has held and per table entry, and a last line with the
// number of lines before it, so that a cut-off file is told from a whole one:
//
//   {"zelq_state":1,"graph_start":1765900000.25}
//   {"checkapply_total":4,"kind":"Pod","apply":true,"eventful":false,"errorful":true}
//   {"resources":5,"kind":"Pod"}
//   {"failures_total":2,"kind":"Pod","failure":"soft"}
//   {"table_kind":"Pod"}
//   {"resource":"web-1","kind":"Pod","state":1}
//   {"end":6}

#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/resource_state_collector.h"
#include "util/error.h"

namespace live {

struct EncodedState {
  std::string text;
  uint64_t version = 0;  // the collector's version that the text holds
};
EncodedState EncodeState(const metrics::Prometheus& collector);

// Hands the decoded state to `sink` line by line; stops at the first fault, "line N: what".
util::Error DecodeState(std::string_view text, metrics::CollectorState& sink);

}  // namespace live
