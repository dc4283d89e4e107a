#pragma once

// The last answers of the metrics path, encoded and compressed, kept while what they show is
// unchanged: a scrape of unchanged data then costs a copy instead of a gather, an encoding and a
// compression. Only for registries whose every family changes with a version number alone (a live
// feed without the service's own metrics); one body per format and coding. Safe for concurrent use.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/compression.h"
#include "exposition/negotiation.h"

namespace exposition {

class BodyCache {
 public:
  // `version` grows with every change of what is gathered, and is read before a gather, so that a
  // body kept for a version shows that version or a later one.
  explicit BodyCache(std::function<uint64_t()> version) : version_(std::move(version)) {}

  uint64_t Version() const { return version_(); }
  // The body kept for this format and coding at this version, or null.
  std::shared_ptr<const std::string> Find(uint64_t version, Format format, ContentCoding coding) const;
  // Keeps the body, in place of the one of an older version.
  void Keep(uint64_t version, Format format, ContentCoding coding, std::shared_ptr<const std::string> body);

 private:
  struct Kept {
    uint64_t version;
    Format format;
    ContentCoding coding;
    std::shared_ptr<const std::string> body;
  };

  const std::function<uint64_t()> version_;
  mutable std::mutex mutex_;  // guards kept_
  std::vector<Kept> kept_;    // at most one per format and coding
};

}  // namespace exposition
