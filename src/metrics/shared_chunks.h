#pragma once

// A growing array kept in fixed-size chunks that copies share: a copy costs a pointer per chunk, and
// a chunk is copied only when it is changed while another copy holds it. Snapshots of a large table
// are then taken in microseconds, and cost memory only for the chunks changed while they live.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace metrics {

template <class T, size_t kPerChunk>
class SharedChunks {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t index) const { return (*chunks_[index / kPerChunk])[index % kPerChunk]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // The element, in a chunk of this copy's own.
  T& Mutable(size_t index) {
    std::shared_ptr<Chunk>& chunk = chunks_[index / kPerChunk];
    // Only this copy can share the chunk anew, so a count of 1 stays 1.
    if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
    return (*chunk)[index % kPerChunk];
  }
  void push_back(const T& value) {
    if (size_ == chunks_.size() * kPerChunk) chunks_.push_back(std::make_shared<Chunk>());
    Mutable(size_) = value;
    size_++;
  }
  void pop_back() {
    size_--;
    if (size_ % kPerChunk == 0) chunks_.pop_back();
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  // Calls visit(element) for every element, in order.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (size_t first = 0; first < size_; first += kPerChunk) {
      const Chunk& chunk = *chunks_[first / kPerChunk];
      size_t count = std::min(kPerChunk, size_ - first);
      for (size_t i = 0; i < count; i++) visit(chunk[i]);
    }
  }

 private:
  using Chunk = std::array<T, kPerChunk>;
  std::vector<std::shared_ptr<Chunk>> chunks_;
  size_t size_ = 0;
};

}  // namespace metrics
