#include "exposition/compression.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace exposition {
namespace {

// One zlib deflate stream with the gzip wrapper.
class GzipStream {
 public:
  GzipStream() {
    constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip header and trailer
    constexpr int kMemoryLevel = 8;           // zlib's default
    const int status =
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::logic_error("deflateInit2 failed");
  }
  ~GzipStream() { deflateEnd(&stream_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  std::string Compress(std::string_view body) {
    if (body.size() > UINT_MAX) throw std::length_error("body too large for one deflate call");
    std::string out(deflateBound(&stream_, body.size()), '\0');
    // zlib does not write through next_in; the cast only satisfies its C interface.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream_.avail_in = static_cast<uInt>(body.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    // The bound guarantees that one call with Z_FINISH writes the whole stream.
    const int status = deflate(&stream_, Z_FINISH);
    if (status != Z_STREAM_END) throw std::logic_error("deflate did not finish within its bound");
    out.resize(stream_.total_out);
    return out;
  }

  void Reset() { deflateReset(&stream_); }

 private:
  z_stream stream_{};
};

// Deflate streams are costly to set up (their window and tables, about 256 KiB), so finished ones
// wait here for the next request instead of being freed. The pool keeps as many as there are
// cores, which is as many as can compress at once; a burst beyond that frees its extra streams.
class GzipPool {
 public:
  std::unique_ptr<GzipStream> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<GzipStream> stream = std::move(idle_.back());
        idle_.pop_back();
        return stream;
      }
    }
    return std::make_unique<GzipStream>();
  }

  void Give(std::unique_ptr<GzipStream> stream) {
    stream->Reset();
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(stream));
  }

 private:
  const size_t kMaxIdle = std::max(1u, std::thread::hardware_concurrency());
  std::mutex mutex_;
  std::vector<std::unique_ptr<GzipStream>> idle_;
};

GzipPool& SharedGzipPool() {
  static GzipPool pool;
  return pool;
}

// Holds a pooled stream for one caller and hands it back when done, also when compressing throws.
class GzipLease {
 public:
  GzipLease() : stream_(SharedGzipPool().Take()) {}
  ~GzipLease() { SharedGzipPool().Give(std::move(stream_)); }
  GzipLease(const GzipLease&) = delete;
  GzipLease& operator=(const GzipLease&) = delete;
  GzipStream* operator->() { return stream_.get(); }

 private:
  std::unique_ptr<GzipStream> stream_;
};

struct ZstdContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kIdentity:
      return "identity";
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kZstd:
      return "zstd";
  }
  return {};
}

std::string GzipCompress(std::string_view body) {
  GzipLease stream;
  return stream->Compress(body);
}

std::string ZstdCompress(std::string_view body) {
  constexpr int kFastestLevel = 1;
  const std::unique_ptr<ZSTD_CCtx, ZstdContextDeleter> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  std::string out(ZSTD_compressBound(body.size()), '\0');
  const size_t written =
      ZSTD_compressCCtx(context.get(), out.data(), out.size(), body.data(), body.size(), kFastestLevel);
  if (ZSTD_isError(written)) {
    throw std::logic_error(std::string("zstd compression failed: ") + ZSTD_getErrorName(written));
  }
  out.resize(written);
  return out;
}

}  // namespace exposition
