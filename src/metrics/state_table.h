#pragma once

// The collector's state table: resource name -> state and kind. Entries are replaced by name and
// never removed. The entries sit in one array and refer to their kind by number, so that the walks
// at every scrape read little memory and hash nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace metrics {

// 0 not failing, 1 soft failure, 2 hard failure; other values count as neither.
using ResState = int64_t;

class StateTable {
 public:
  // Records the resource's state and kind, replacing any earlier entry for the name.
  void Set(std::string_view name, std::string_view kind, ResState state);

  struct KindCounts {
    int64_t resources = 0;  // entries of the kind, whatever their state
    int64_t soft = 0;       // entries in state 1
    int64_t hard = 0;       // entries in state 2
  };
  // Indexed by kind number; see KindName.
  std::vector<KindCounts> CountPerKind() const;
  const std::string& KindName(size_t kind) const { return kinds_[kind]; }

 private:
  struct Entry {
    ResState state;
    uint32_t kind;  // index into kinds_
  };

  std::vector<Entry> entries_;
  std::unordered_map<std::string, uint32_t> entry_by_name_;
  std::vector<std::string> kinds_;  // every kind ever recorded
  std::unordered_map<std::string, uint32_t> kind_by_name_;
};

}  // namespace metrics
