#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace cli {

// Lines at least this long make an arguments file unreadable.
inline constexpr size_t kMaxArgumentLineLength = 64 * 1024;
// Files longer than this are unreadable too (/dev/urandom, an endless pipe).
inline constexpr size_t kMaxArgumentsFileSize = 1024 * 1024;

// The arguments in the file at `path`: one per line, without the line end (a carriage return
// before it included); lines that begin with "#" are skipped. The error is the parser's message
// for a file that cannot be opened or read to its end.
util::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

}  // namespace cli
