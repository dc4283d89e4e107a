#pragma once

// The collector's state table: resource name -> state and kind. Entries are replaced by name. The
// entries sit in one array (16 bytes each) and refer to their name in an arena and to their kind by
// number, so that a million of them cost little memory and the walks at every scrape hash nothing;
// an open-addressing index over the array finds them by name. Both the array and the arena are
// shared with snapshots, which cost almost nothing to take. The kinds the table has held stay known
// when their entries go, until the kind is retired.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metrics/name_arena.h"
#include "metrics/resource_state.h"
#include "metrics/shared_chunks.h"

namespace metrics {

// Hashes std::string and std::string_view alike, so that a lookup by string_view copies nothing.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KindSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

class StateTable {
  struct Entry {
    NameArena::Ref name;
    uint32_t kind;  // index into kinds_
    int32_t state;
  };
  struct Kind {
    std::string name;
    bool in_use = true;  // false: retired, the number free for the next new kind
  };
  using Entries = SharedChunks<Entry, 4096>;

 public:
  // Records the resource's state and kind, replacing any earlier entry for the name. The table
  // keeps a state in 32 bits: one beyond them is kept as the nearest that fits (it counts as
  // neither failure either way).
  void Set(std::string_view name, std::string_view kind, ResState state);
  // Takes the entry out; nothing happens when there is none of that name.
  void Remove(std::string_view name);
  // Takes every entry out; the kinds stay known.
  void RemoveAll();
  // Makes the kind known without an entry.
  void AddKind(std::string_view kind) { kindNumber(kind); }
  // Forgets a kind that no entry has; nothing happens to a kind the table does not know.
  void RetireKind(std::string_view kind);

  bool Contains(std::string_view name) const { return find(name, Hash(name)) != kNone; }
  size_t size() const { return entries_.size(); }

  struct KindCounts {
    int64_t resources = 0;  // entries of the kind, whatever their state
    int64_t soft = 0;       // entries in state soft
    int64_t hard = 0;       // entries in state hard
  };
  // Indexed by kind number; a number that names no kind (see KindName) counts nothing.
  std::vector<KindCounts> CountPerKind() const;
  // The kind of that number, or nullptr for a number that is free (its kind retired).
  const std::string* KindName(size_t kind) const { return kinds_[kind].in_use ? &kinds_[kind].name : nullptr; }

  // What the table holds, at one moment, for reading on another thread while the table changes.
  class Snapshot {
   public:
    // Calls visit(kind) for every kind the table knows, then visit(name, kind, state) for every entry.
    template <class VisitKind, class VisitEntry>
    void ForEach(VisitKind visit_kind, VisitEntry visit_entry) const {
      for (const Kind& kind : kinds_) {
        if (kind.in_use) visit_kind(std::string_view(kind.name));
      }
      entries_.ForEach([&](const Entry& entry) {
        visit_entry(NameArena::Name(chunks_, entry.name), std::string_view(kinds_[entry.kind].name),
                    ResState{entry.state});
      });
    }

   private:
    friend class StateTable;
    std::vector<Kind> kinds_;
    Entries entries_;
    NameArena::Chunks chunks_;
  };
  Snapshot TakeSnapshot() const;

 private:
  // A place in the index: the entry's position plus one (0 for an empty place) and its name's hash.
  struct Slot {
    uint32_t entry_plus_one = 0;
    uint32_t hash = 0;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  static uint32_t Hash(std::string_view name) { return static_cast<uint32_t>(std::hash<std::string_view>{}(name)); }
  // The index place that holds the name, or kNone.
  uint32_t find(std::string_view name, uint32_t hash) const;
  void insertSlot(Slot slot);
  void eraseSlot(uint32_t place);
  void growIndex();
  void compactNames();
  uint32_t kindNumber(std::string_view kind);

  Entries entries_;
  std::vector<Slot> index_;  // a power of two in size, at most 3/4 full
  NameArena names_;
  std::vector<Kind> kinds_;  // every kind recorded and not retired, by number
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> kind_by_name_;
  std::vector<uint32_t> free_kinds_;  // numbers of retired kinds
};

}  // namespace metrics
