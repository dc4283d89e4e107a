/*
 * Wraps the system's file calls so that descriptors have one owner, interrupted calls are repeated
 * and failures become errors that name the path.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace util {

// Leaves -1 behind, so that the destructor of the old owner closes nothing.
int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return UniqueFd(fd);
}

Result<std::string> ReadFile(const std::string& path) {
  Result<UniqueFd> file = OpenFile(path, O_RDONLY);
  if (!file.ok()) return file.error;
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t count = ::read(file.value.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return PathError("read", path, errno);
    // Only a read of zero bytes ends the loop, so a short read is no problem and the size need not
    // be known.
    if (count == 0) return content;
    content.append(buffer, static_cast<size_t>(count));
  }
}

bool FileExists(const std::string& path) {
  struct stat status;
  // Follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
  // examined.
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace util
