#pragma once

// The file system around a state file at PATH: its folder, the lock file PATH.lock that makes one
// process its owner, the temporary file PATH.tmp that each save writes and renames over PATH, and
// the numbered names a damaged file is moved to. No open follows a symbolic link or waits on a
// FIFO, and only regular files are read.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/files.h"

namespace live {

// Makes the folder of `path` when it is missing (mode 0750; its parents as the umask allows).
util::Error MakeStateFolder(const std::string& path);

// Takes PATH.lock for as long as the returned descriptor stays open; fails when another process
// holds it.
util::Result<util::UniqueFd> LockStateFile(const std::string& path);

// Fails unless the temporary file PATH.tmp can be made (a stale one is removed first), so that a
// save that would fail is known at set-up.
util::Error CheckWritable(const std::string& path);

// A regular file opened for reading, with what fstat said of it.
struct OpenedFile {
  util::UniqueFd fd;
  struct stat status {};
};
// Opens `path` for reading; a missing file gives an empty descriptor. A symbolic link or anything
// else that is not a regular file is an error.
util::Result<OpenedFile> OpenStateFile(const std::string& path);

// Reads the whole open file in pieces, handing each to `take`, which may stop the reading with an
// error; more than `max_bytes` in all is an error too.
struct ReadOutcome {
  util::Error error;
  bool damaged = false;  // the error is `take`'s, or the file is too large: the content is at fault
};
ReadOutcome ReadStateFile(const OpenedFile& file, const std::string& path, uint64_t max_bytes,
                          const std::function<util::Error(std::string_view)>& take);

// Writes all of `bytes`, retrying short writes; fails with "write PATH: ...".
util::Error WriteAll(int fd, std::string_view bytes, const std::string& path);

// Writes `path` anew through PATH.tmp: `write` is handed the temporary file's descriptor and path, and then
// the file is synced, renamed over `path`, and the rename synced. A stale temporary file is removed
// first, and the new one made with O_EXCL. On any failure the previous file at `path` stays whole
// and the temporary file is removed.
util::Error ReplaceStateFile(const std::string& path,
                             const std::function<util::Error(int fd, const std::string& temporary)>& write);

// Writes `bytes` at `offset` of the file at `path`, which must still be the file `expected`, and
// syncs it.
util::Error OverwriteInPlace(const std::string& path, const struct stat& expected, uint64_t offset,
                             std::string_view bytes);

// Moves a damaged file to the first free name of PATH.corrupt, PATH.corrupt.1, PATH.corrupt.2, ...,
// never over an earlier one; the name it got.
util::Result<std::string> MoveAside(const std::string& path);

}  // namespace live
