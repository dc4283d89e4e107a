#include "metrics/state_table.h"

namespace metrics {

void StateTable::Set(std::string_view name, std::string_view kind, ResState state) {
  auto [known_kind, new_kind] = kind_by_name_.try_emplace(std::string(kind), static_cast<uint32_t>(kinds_.size()));
  if (new_kind) kinds_.emplace_back(kind);
  Entry entry{state, known_kind->second};

  auto [known_entry, new_entry] = entry_by_name_.try_emplace(std::string(name), static_cast<uint32_t>(entries_.size()));
  if (new_entry) {
    entries_.push_back(entry);
  } else {
    entries_[known_entry->second] = entry;
  }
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
