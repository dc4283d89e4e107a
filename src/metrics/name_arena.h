#pragma once

// Resource names packed one after the other in large chunks, each name found by a 64-bit
// reference: a million names cost their bytes and a length each, not an allocation each. Bytes
// once written never change, so a snapshot can share the chunks and read its names while the
// arena takes new ones.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace metrics {

class NameArena {
 public:
  using Ref = uint64_t;
  using Chunks = std::vector<std::shared_ptr<const char[]>>;

  // Copies the name in; the reference stays valid until Clear.
  Ref Add(std::string_view name);
  // Marks the name's bytes as no longer used; see WorthCompacting.
  void Release(std::string_view name) { dead_bytes_ += Footprint(name.size()); }
  // Forgets every name; snapshots keep the chunks they share.
  void Clear();

  // Whether released names take more room than the names in use.
  bool WorthCompacting() const { return dead_bytes_ > kChunkBytes && dead_bytes_ * 2 > used_bytes_; }

  static std::string_view Name(const Chunks& chunks, Ref ref) {
    const char* record = chunks[ref >> 32].get() + static_cast<uint32_t>(ref);
    uint32_t length = 0;
    std::memcpy(&length, record, sizeof(length));
    return {record + sizeof(length), length};
  }
  std::string_view Name(Ref ref) const { return Name(chunks_, ref); }
  const Chunks& chunks() const { return chunks_; }

 private:
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  static size_t Footprint(size_t length) { return sizeof(uint32_t) + length; }

  Chunks chunks_;
  char* free_ = nullptr;    // where the next name goes in the last chunk
  size_t room_ = 0;         // bytes left there
  size_t used_bytes_ = 0;   // by every name added since the last Clear
  size_t dead_bytes_ = 0;   // of them, by names released
};

}  // namespace metrics
