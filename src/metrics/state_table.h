#pragma once

// The collector's state table: resource name -> state and kind. Entries are replaced by name. The
// entries sit in one array and refer to their kind by number, so that the walks at every scrape read
// little memory and hash nothing. The kinds the table has held stay known when their entries go.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace metrics {

// 0 not failing, 1 soft failure, 2 hard failure; other values count as neither.
using ResState = int64_t;

// Hashes std::string and std::string_view alike, so that a lookup by string_view copies nothing.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KindSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

class StateTable {
 public:
  // Records the resource's state and kind, replacing any earlier entry for the name.
  void Set(std::string_view name, std::string_view kind, ResState state);
  // Takes the entry out; nothing happens when there is none of that name.
  void Remove(std::string_view name);
  // Takes every entry out; the kinds stay known.
  void RemoveAll();
  // Makes the kind known without an entry.
  void AddKind(std::string_view kind) { kindNumber(kind); }

  bool Contains(std::string_view name) const { return entry_by_name_.contains(name); }
  size_t size() const { return entries_.size(); }

  struct KindCounts {
    int64_t resources = 0;  // entries of the kind, whatever their state
    int64_t soft = 0;       // entries in state 1
    int64_t hard = 0;       // entries in state 2
  };
  // Indexed by kind number, for every kind the table has held; see KindName.
  std::vector<KindCounts> CountPerKind() const;
  const std::string& KindName(size_t kind) const { return kinds_[kind]; }
  const std::vector<std::string>& Kinds() const { return kinds_; }

  // Calls visit(name, kind, state) for every entry.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : entries_)
      visit(std::string_view(*entry.name), std::string_view(kinds_[entry.kind]), entry.state);
  }

 private:
  struct Entry {
    const std::string* name;  // the key in entry_by_name_, which a node keeps in place
    ResState state;
    uint32_t kind;  // index into kinds_
  };
  uint32_t kindNumber(std::string_view kind);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> entry_by_name_;  // -> index in entries_
  std::vector<std::string> kinds_;  // every kind ever recorded
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> kind_by_name_;
};

}  // namespace metrics
