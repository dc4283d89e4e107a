/*
 * Both methods scan the short list of kept bodies under one lock, and a reader leaves with a
 * shared pointer, so a body replaced meanwhile stays alive until its last holder drops it.
 */
#include "exposition/body_cache.h"

#include <algorithm>
#include <utility>

namespace exposition {

std::shared_ptr<const std::string> BodyCache::Find(uint64_t version, Format format, ContentCoding coding) const {
  std::lock_guard lock(mutex_);
  for (const Kept& kept : kept_) {
    if (kept.version == version && kept.format == format && kept.coding == coding) return kept.body;
  }
  return nullptr;
}

void BodyCache::Keep(uint64_t version, Format format, ContentCoding coding, std::shared_ptr<const std::string> body) {
  std::lock_guard lock(mutex_);
  auto same =
      std::ranges::find_if(kept_, [&](const Kept& kept) { return kept.format == format && kept.coding == coding; });
  // A slow request that gathered at version 7 leaves the body of version 8 in place.
  if (same == kept_.end()) {
    kept_.push_back({version, format, coding, std::move(body)});
  } else if (same->version <= version) {
    *same = {version, format, coding, std::move(body)};
  }
}

}  // namespace exposition
