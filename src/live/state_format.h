#pragma once

// The text of a state file, version 2: one record per line, fields split by one space. The last
// field of a line is a kind or a name, taken to the line end, with "\" and a line end written as
// "\\" and "\n". A header line, then the collector's state in the order CollectorState hands it
// out, then the number of records, so that a cut-off file is told from a whole one:
//
//   zelq_state 2 stopped 1765900000.25   version, mark, graph start
//   c 101 4 Pod                          checkapply total: apply, eventful, errorful (0 or 1), value, kind
//   m 5 Pod                              managed resources: value, kind
//   f s 2 Pod                            failures total: soft (s) or hard (h), value, kind
//   k Pod                                a kind the table has held; the first is kind 0, the next 1, ...
//   r 0 1 web-1                          a table entry: kind number, state, name
//   end 5                                the number of records between the header and this line
//
// The mark is "stopped" in a file written at a graceful stop and "running" in one saved while the
// service runs. Counters are handed back only from a stopped file: one saved while running may
// hold less than was scraped since, and a counter must never come back smaller. The mark has a
// fixed place and length, so that it can be overwritten in place (kMarkOffset).
//
// Version 1 (JSON lines) is refused as damaged.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "live/feed.h"
#include "metrics/collector_state.h"
#include "util/error.h"

namespace live {

enum class Mark { kRunning, kStopped };
inline constexpr std::string_view kRunningMark = "running";
inline constexpr std::string_view kStoppedMark = "stopped";
inline constexpr size_t kMarkOffset = std::string_view("zelq_state 2 ").size();

// No file written for these limits comes near this size; a larger one is damaged.
uint64_t MaxStateBytes(const Limits& limits);

// Writes the state handed to it, in pieces of about 1 MiB, to `write`, which fails with the error
// of the write. After a failed write nothing more is written.
class StateEncoder final : public metrics::CollectorState {
 public:
  using Write = std::function<util::Error(std::string_view bytes)>;
  StateEncoder(Mark mark, Write write);

  void GraphStart(double seconds) override;
  void CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) override;
  void ManagedResources(std::string_view kind, double value) override;
  void FailuresTotal(std::string_view kind, metrics::ResourceState failure, double value) override;
  void TableKind(std::string_view kind) override;
  void Resource(std::string_view name, std::string_view kind, metrics::ResState state) override;

  // Writes the end line and what is left; the error of the first write that failed.
  util::Error Finish();

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void AppendText(std::string_view text);  // escaped, then the line end
  void AppendNumber(double value);
  void EndRecord();
  void Flush();

  const Mark mark_;
  const Write write_;
  std::string buffer_;
  util::Error error_;
  int64_t records_ = 0;
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> kind_numbers_;
};

// Hands the state in a file's bytes to `sink` as they come, piece by piece; a line may be split
// across pieces.
class StateDecoder {
 public:
  explicit StateDecoder(metrics::CollectorState& sink) : sink_(sink) {}

  // The next bytes of the file; the first fault, "line N: what".
  util::Error Take(std::string_view bytes);
  // After the last piece: a fault when the file is not whole.
  util::Error Finish() const;
  // What the header said; false before it is read.
  bool stopped() const { return stopped_; }

 private:
  util::Error Line(std::string_view line);
  util::Error Fault(std::string_view what) const;
  bool Header(std::string_view line);
  bool Record(std::string_view line);

  metrics::CollectorState& sink_;
  std::string partial_;  // the start of a line that the next piece ends
  int64_t lines_ = 0;
  bool stopped_ = false;
  bool ended_ = false;
  std::vector<std::string> kinds_;  // the table's kinds, by number
  std::string unescaped_;           // scratch for a text with escapes
};

}  // namespace live
