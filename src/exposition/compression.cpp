#include "exposition/compression.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/goformat.h"
#include "util/panic.h"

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
    // Running out of memory is the one failure that valid arguments leave.
    if (status != Z_OK && status != Z_MEM_ERROR) util::Panic(util::Sprintf("deflateInit2: status %d", status));
    ready_ = status == Z_OK;
  }
  ~GzipStream() {
    if (ready_) deflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // False when zlib could not allocate the stream.
  bool ready() const { return ready_; }

  // The body must fit in one deflate call (UINT_MAX bytes).
  std::string Compress(std::string_view body) {
    std::string out(deflateBound(&stream_, body.size()), '\0');
    // zlib does not write through next_in; the cast only satisfies its C interface.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream_.avail_in = static_cast<uInt>(body.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    // The bound guarantees that one call with Z_FINISH writes the whole stream.
    const int status = deflate(&stream_, Z_FINISH);
    if (status != Z_STREAM_END) {
      util::Panic(util::Sprintf("deflate did not finish within its bound: status %d", status));
    }
    out.resize(stream_.total_out);
    return out;
  }

  void Reset() { deflateReset(&stream_); }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Deflate streams are costly to set up (their window and tables, about 256 KiB), so finished ones
// wait here for the next request instead of being freed. The pool keeps as many as there are
// cores, which is as many as can compress at once; a burst beyond that frees its extra streams.
class GzipPool {
 public:
  // An idle stream or a new one; null when a new one cannot be allocated.
  std::unique_ptr<GzipStream> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<GzipStream> stream = std::move(idle_.back());
        idle_.pop_back();
        return stream;
      }
    }
    auto stream = std::make_unique<GzipStream>();
    if (!stream->ready()) return nullptr;
    return stream;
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

// Holds a pooled stream for one caller and hands it back when done.
class GzipLease {
 public:
  GzipLease() : stream_(SharedGzipPool().Take()) {}
  ~GzipLease() {
    if (stream_) SharedGzipPool().Give(std::move(stream_));
  }
  GzipLease(const GzipLease&) = delete;
  GzipLease& operator=(const GzipLease&) = delete;
  // False when no stream could be had.
  explicit operator bool() const { return stream_ != nullptr; }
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
    case ContentCoding::kIdentity: return "identity";
    case ContentCoding::kGzip: return "gzip";
    case ContentCoding::kZstd: return "zstd";
  }
  return {};
}

util::Result<std::string> GzipCompress(std::string_view body) {
  if (body.size() > UINT_MAX) return util::Error(util::Sprintf("gzip: body of %d bytes is too large", body.size()));
  GzipLease stream;
  if (!stream) return util::Error("gzip: cannot allocate a compressor");
  return stream->Compress(body);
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
