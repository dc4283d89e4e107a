/*
 * Owns one open file and writes whole entries to it, taking a partly written one back off. Open
 * records the device and inode of what it opened, and StillAtPath compares them with what the path
 * names now. Write and Close both refuse once the descriptor has been released.
 */
#include "logging/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace logging {

util::Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  util::Result<util::UniqueFd> fd = util::OpenFile(path, flags, mode);
  if (!fd.ok()) return fd.error;
  struct stat status {};
  ::fstat(fd.value.get(), &status);
  return File(std::move(fd.value), path, status.st_dev, status.st_ino);
}

util::Error File::Write(std::string_view bytes) {
  if (fd_.get() < 0) return ClosedError("write");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      // A signal came before any byte was written, so the same remainder is tried again.
      if (errno == EINTR) continue;
      // Built before CutBack runs, since its system calls may change errno.
      util::Error error = util::PathError("write", path_, errno);
      CutBack(written);
      return error;
    }
    written += static_cast<size_t>(count);
  }
  return {};
}

// Removes the last `written` bytes, which end where the file offset stands.
void File::CutBack(size_t written) {
  if (written == 0) return;
  // With 30 bytes written and the offset at 130, start is 100. On a descriptor that cannot seek,
  // lseek gives -1, start is negative and nothing is cut.
  off_t start = ::lseek(fd_.get(), 0, SEEK_CUR) - static_cast<off_t>(written);
  if (start < 0 || ::ftruncate(fd_.get(), start) != 0) return;
  ::lseek(fd_.get(), start, SEEK_SET);
}

bool File::StillAtPath() const {
  struct stat status;
  return ::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

util::Error File::Close() {
  if (fd_.get() < 0) return ClosedError("close");
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  int result = ::close(fd_.release());
  if (result != 0) return util::PathError("close", path_, errno);
  return {};
}

util::Error File::ClosedError(std::string_view op) const {
  return util::Error(std::string(op) + " " + path_ + ": file already closed");
}

}  // namespace logging
