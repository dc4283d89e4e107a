#pragma once

// The service's answer on the live-feed socket, taken in as it arrives: each refused line's error
// is passed on at once, and the final {"applied":N,"refused":M} line is kept.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace feedclient {

struct Counts {
  int64_t applied = 0;
  int64_t refused = 0;
};

// The counts of a final line, exactly as the service writes it; nullopt for any other line.
std::optional<Counts> ParseCounts(std::string_view line);

class Answer {
 public:
  explicit Answer(std::ostream& errors) : errors_(errors) {}
  void Take(std::string_view bytes);
  // After the service has closed: a last line without its line end counts too.
  void Finish();
  const std::optional<Counts>& counts() const { return counts_; }

 private:
  void TakeLine(std::string_view line);

  std::ostream& errors_;
  std::string partial_;
  std::optional<Counts> counts_;
};

}  // namespace feedclient
