/*
 * Both decoders take the whole compressed body in memory and report problems as non-fatal gtest
 * failures, so a caller still gets a string back, possibly a partial or empty one.
 */
#pragma once

// Decoders for checking compressed bodies in tests; each fails the test on a stream that is not
// one complete, valid stream.

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <string_view>

namespace testing_support {

inline std::string Gunzip(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate returns Z_BUF_ERROR
  // instead of Z_OK.
  while (status == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END) << "not a complete gzip stream";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip trailer";
  inflateEnd(&stream);
  return out;
}

inline std::string Unzstd(std::string_view data) {
  EXPECT_EQ(ZSTD_findFrameCompressedSize(data.data(), data.size()), data.size()) << "not exactly one zstd frame";
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
    ADD_FAILURE() << "zstd frame without a readable content size";
    return {};
  }
  std::string out(size, '\0');
  const size_t written = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(written)) << ZSTD_getErrorName(written);
  // On failure `written` is an error code, a huge number as a size, so it must not reach resize.
  out.resize(ZSTD_isError(written) ? 0 : written);
  return out;
}

}  // namespace testing_support
