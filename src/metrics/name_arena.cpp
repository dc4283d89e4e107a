/*
 * Stores names as a length followed by the bytes, appended to the last chunk. When a name does not
 * fit, a new chunk is started and the old one's remaining room stays unused.
 */
#include "metrics/name_arena.h"

#include <algorithm>

namespace metrics {

NameArena::Ref NameArena::Add(std::string_view name) {
  size_t footprint = Footprint(name.size());
  if (footprint > room_) {
    // A name larger than a chunk gets a chunk of its own size.
    size_t size = std::max(kChunkBytes, footprint);
    std::shared_ptr<char[]> chunk(new char[size]);
    free_ = chunk.get();
    room_ = size;
    chunks_.push_back(std::move(chunk));
  }
  const char* chunk = chunks_.back().get();
  // Chunk index above, byte offset below: after a 5-byte name (4 + 5 bytes) the next reference in
  // chunk 0 is 9.
  Ref ref = (static_cast<Ref>(chunks_.size() - 1) << 32) | static_cast<Ref>(free_ - chunk);
  auto length = static_cast<uint32_t>(name.size());
  std::memcpy(free_, &length, sizeof(length));
  std::memcpy(free_ + sizeof(length), name.data(), name.size());
  free_ += footprint;
  room_ -= footprint;
  used_bytes_ += footprint;
  return ref;
}

void NameArena::Clear() {
  chunks_.clear();
  free_ = nullptr;
  room_ = 0;
  used_bytes_ = 0;
  dead_bytes_ = 0;
}

}  // namespace metrics
