#include "metrics/state_table.h"

namespace metrics {

uint32_t StateTable::kindNumber(std::string_view kind) {
  if (auto known = kind_by_name_.find(kind); known != kind_by_name_.end()) return known->second;
  auto number = static_cast<uint32_t>(kinds_.size());
  kinds_.emplace_back(kind);
  kind_by_name_.emplace(kind, number);
  return number;
}

void StateTable::Set(std::string_view name, std::string_view kind, ResState state) {
  uint32_t kind_number = kindNumber(kind);
  if (auto known = entry_by_name_.find(name); known != entry_by_name_.end()) {
    Entry& entry = entries_[known->second];
    entry.state = state;
    entry.kind = kind_number;
    return;
  }
  auto added = entry_by_name_.emplace(name, static_cast<uint32_t>(entries_.size())).first;
  entries_.push_back({&added->first, state, kind_number});
}

void StateTable::Remove(std::string_view name) {
  auto found = entry_by_name_.find(name);
  if (found == entry_by_name_.end()) return;
  // The last entry takes the place of the removed one.
  uint32_t index = found->second;
  if (index + 1 != entries_.size()) {
    entries_[index] = entries_.back();
    entry_by_name_.find(*entries_[index].name)->second = index;
  }
  entries_.pop_back();
  entry_by_name_.erase(found);
}

void StateTable::RemoveAll() {
  entries_.clear();
  entry_by_name_.clear();
}

std::vector<StateTable::KindCounts> StateTable::CountPerKind() const {
  std::vector<KindCounts> counts(kinds_.size());
  for (const Entry& entry : entries_) {
    KindCounts& kind = counts[entry.kind];
    kind.resources++;
    if (entry.state == 1) kind.soft++;
    if (entry.state == 2) kind.hard++;
  }
  return counts;
}

}  // namespace metrics
