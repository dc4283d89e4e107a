#pragma once

// The content codings of the metrics exposition. Each function returns one complete stream
// (header, data and trailer), so an empty body still gives a valid, empty compressed stream.

#include <string>
#include <string_view>

#include "util/error.h"

namespace exposition {

enum class ContentCoding { kIdentity, kGzip, kZstd };

// The coding's name as "Accept-Encoding" and "Content-Encoding" write it.
std::string_view CodingName(ContentCoding coding);

// One gzip member at the default level (6), through a shared pool of reused compressors; safe for
// concurrent use. Fails when a compressor cannot be set up (out of memory).
util::Result<std::string> GzipCompress(std::string_view body);

// zstd at the fastest level, with a compressor made for this call. Fails when the compressor runs
// out of memory.
util::Result<std::string> ZstdCompress(std::string_view body);

}  // namespace exposition
