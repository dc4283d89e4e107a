#include "exposition/compression.h"

#include <libdeflate.h>
#include <zstd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "util/panic.h"
#include "util/usable_cpus.h"

namespace exposition {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors are costly to set up (their hash tables, about 300 KiB at this level), so finished
// ones wait here for the next request instead of being freed. The pool keeps as many as there are
// CPUs to use, which is as many as can compress at once; a burst beyond that frees its extras.
class GzipPool {
 public:
  // An idle compressor or a new one; null when a new one cannot be allocated.
  Compressor Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Compressor compressor = std::move(idle_.back());
        idle_.pop_back();
        return compressor;
      }
    }
    constexpr int kDefaultLevel = 6;  // zlib's default, which clients expect of gzip answers
    return Compressor(libdeflate_alloc_compressor(kDefaultLevel));
  }

  // Compressors keep no state between calls, so they are reused as they are.
  void Give(Compressor compressor) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(compressor));
  }

 private:
  const size_t max_idle_ = static_cast<size_t>(util::UsableCpus());
  std::mutex mutex_;
  std::vector<Compressor> idle_;
};

GzipPool& SharedGzipPool() {
  static GzipPool pool;
  return pool;
}

// Holds a pooled compressor for one caller and hands it back when done.
class GzipLease {
 public:
  GzipLease() : compressor_(SharedGzipPool().Take()) {}
  ~GzipLease() {
    if (compressor_) SharedGzipPool().Give(std::move(compressor_));
  }
  GzipLease(const GzipLease&) = delete;
  GzipLease& operator=(const GzipLease&) = delete;
  // Null when no compressor could be had.
  libdeflate_compressor* get() const { return compressor_.get(); }

 private:
  Compressor compressor_;
};

struct ZstdContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kIdentity: return "identity";
    case ContentCoding::kGzip: return "gzip";
    case ContentCoding::kZstd: return "zstd";
  }
  return {};
}

util::Result<std::string> GzipCompress(std::string_view body) {
  const GzipLease lease;
  if (!lease.get()) return util::Error("gzip: cannot allocate a compressor");
  std::string out(libdeflate_gzip_compress_bound(lease.get(), body.size()), '\0');
  const size_t written = libdeflate_gzip_compress(lease.get(), body.data(), body.size(), out.data(), out.size());
  // The bound is room enough for any input.
  if (written == 0) util::Panic("libdeflate_gzip_compress did not fit within its bound");
  out.resize(written);
  return out;
}

util::Result<std::string> ZstdCompress(std::string_view body) {
  constexpr int kFastestLevel = 1;
  const std::unique_ptr<ZSTD_CCtx, ZstdContextDeleter> context(ZSTD_createCCtx());
  if (!context) return util::Error("zstd: cannot allocate a compressor");
  std::string out(ZSTD_compressBound(body.size()), '\0');
  const size_t written =
      ZSTD_compressCCtx(context.get(), out.data(), out.size(), body.data(), body.size(), kFastestLevel);
  // With room for the bound, only a failed allocation inside zstd is left.
  if (ZSTD_isError(written)) return util::Error(std::string("zstd: ") + ZSTD_getErrorName(written));
  out.resize(written);
  return out;
}

}  // namespace exposition
