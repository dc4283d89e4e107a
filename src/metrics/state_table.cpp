/*
 * Keeps the entries dense in one array and finds them by name through an index whose slots hold an
 * entry's position plus one. Set and Remove change both, so each has to leave array, index and
 * name arena in agreement. Entries are written through Mutable and push_back, which copy a chunk
 * first when a snapshot shares it.
 */
#include "metrics/state_table.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace metrics {
namespace {

// Clamped because a plain cast would wrap: 4294967297 would be kept as 1, an ordinary state.
int32_t Narrowed(ResState state) {
  return static_cast<int32_t>(
      std::clamp<ResState>(state, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

uint32_t StateTable::kindNumber(std::string_view kind) {
  if (auto known = kind_by_name_.find(kind); known != kind_by_name_.end()) return known->second;
  uint32_t number = 0;
  if (!free_kinds_.empty()) {
    number = free_kinds_.back();
    free_kinds_.pop_back();
    kinds_[number] = {std::string(kind), true};
  } else {
    number = static_cast<uint32_t>(kinds_.size());
    kinds_.push_back({std::string(kind), true});
  }
  kind_by_name_.emplace(kind, number);
  return number;
}

// The caller makes sure no entry has the kind: its number goes to a later new kind, and a leftover
// entry would then count under that one. The emptied element stays in kinds_ so that the other
// numbers keep their meaning.
void StateTable::RetireKind(std::string_view kind) {
  auto known = kind_by_name_.find(kind);
  if (known == kind_by_name_.end()) return;
  kinds_[known->second] = {std::string(), false};
  free_kinds_.push_back(known->second);
  kind_by_name_.erase(known);
}

uint32_t StateTable::find(std::string_view name, uint32_t hash) const {
  if (index_.empty()) return kNone;
  const size_t mask = index_.size() - 1;
  // With 1024 places, hash 1030 starts at place 6. The walk ends because the index is never full.
  for (size_t place = hash & mask;; place = (place + 1) & mask) {
    const Slot& slot = index_[place];
    if (slot.entry_plus_one == 0) return kNone;
    if (slot.hash == hash && names_.Name(entries_[slot.entry_plus_one - 1].name) == name) {
      return static_cast<uint32_t>(place);
    }
  }
}

void StateTable::insertSlot(Slot slot) {
  const size_t mask = index_.size() - 1;
  size_t place = slot.hash & mask;
  while (index_[place].entry_plus_one != 0) place = (place + 1) & mask;
  index_[place] = slot;
}

// Linear probing without tombstones: the places after the emptied one that would no longer be
// reached move back into it.
void StateTable::eraseSlot(uint32_t place) {
  const size_t mask = index_.size() - 1;
  size_t hole = place;
  for (size_t next = (hole + 1) & mask; index_[next].entry_plus_one != 0; next = (next + 1) & mask) {
    size_t home = index_[next].hash & mask;
    // Whether `home` lies cyclically in (hole, next]: then the slot must stay where it is.
    bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    // With the hole at 5, a slot at 7 whose home is 6 stays, while one whose home is 5 moves back.
    // Across the end, with the hole at 1023, a slot at 0 with home 1023 moves too.
    if (stays) continue;
    index_[hole] = index_[next];
    hole = next;
  }
  index_[hole] = Slot{};
}

void StateTable::growIndex() {
  std::vector<Slot> old = std::exchange(index_, std::vector<Slot>(std::max<size_t>(1024, index_.size() * 2)));
  for (const Slot& slot : old) {
    if (slot.entry_plus_one != 0) insertSlot(slot);
  }
}

void StateTable::Set(std::string_view name, std::string_view kind, ResState state) {
  uint32_t kind_number = kindNumber(kind);
  uint32_t hash = Hash(name);
  if (uint32_t place = find(name, hash); place != kNone) {
    Entry& entry = entries_.Mutable(index_[place].entry_plus_one - 1);
    entry.state = Narrowed(state);
    entry.kind = kind_number;
    return;
  }
  // Grows before the index passes 3/4: 1024 places take 768 entries, and the 769th doubles them.
  // An index of size 0 grows at the first entry.
  if ((entries_.size() + 1) * 4 > index_.size() * 3) growIndex();
  entries_.push_back({names_.Add(name), kind_number, Narrowed(state)});
  insertSlot({static_cast<uint32_t>(entries_.size()), hash});
}

void StateTable::Remove(std::string_view name) {
  uint32_t place = find(name, Hash(name));
  if (place == kNone) return;
  // The last entry takes the place of the removed one.
  uint32_t index = index_[place].entry_plus_one - 1;
  eraseSlot(place);
  names_.Release(name);
  if (index + 1 != entries_.size()) {
    Entry last = entries_.back();
    std::string_view moved = names_.Name(last.name);
    // Looked up only now, since eraseSlot may have moved this slot. Removing entry 2 of 5 copies
    // entry 4 to position 2, so its slot now holds 3.
    index_[find(moved, Hash(moved))].entry_plus_one = index + 1;
    entries_.Mutable(index) = last;
  }
  entries_.pop_back();
  if (names_.WorthCompacting()) compactNames();
}

void StateTable::compactNames() {
  // The old arena must last until every name is copied. Positions and hashes do not change, so the
  // index stays valid.
  NameArena kept;
  for (size_t i = 0; i < entries_.size(); i++) {
    Entry& entry = entries_.Mutable(i);
    entry.name = kept.Add(names_.Name(entry.name));
  }
  names_ = std::move(kept);
}

void StateTable::RemoveAll() {
  entries_.clear();
  index_ = {};
  names_.Clear();
}

std::vector<StateTable::KindCounts> StateTable::CountPerKind() const {
  std::vector<KindCounts> counts(kinds_.size());
  entries_.ForEach([&counts](const Entry& entry) {
    KindCounts& kind = counts[entry.kind];
    kind.resources++;
    if (entry.state == StateNumber(ResourceState::soft)) kind.soft++;
    if (entry.state == StateNumber(ResourceState::hard)) kind.hard++;
  });
  return counts;
}

StateTable::Snapshot StateTable::TakeSnapshot() const {
  Snapshot snapshot;
  snapshot.kinds_ = kinds_;
  snapshot.entries_ = entries_;
  snapshot.chunks_ = names_.chunks();
  return snapshot;
}

}  // namespace metrics
