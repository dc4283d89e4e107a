#include "logging/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace logging {

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

util::Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return util::PathError("open", path, errno);
  struct stat status {};
  ::fstat(fd, &status);
  return File(fd, path, status.st_dev, status.st_ino);
}

util::Error File::Write(std::string_view bytes) {
  if (fd_ < 0) return ClosedError("write");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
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
  off_t start = ::lseek(fd_, 0, SEEK_CUR) - static_cast<off_t>(written);
  if (start < 0 || ::ftruncate(fd_, start) != 0) return;
  ::lseek(fd_, start, SEEK_SET);
}

bool File::StillAtPath() const {
  struct stat status;
  return ::stat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

util::Error File::Close() {
  if (fd_ < 0) return ClosedError("close");
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  int result = ::close(std::exchange(fd_, -1));
  if (result != 0) return util::PathError("close", path_, errno);
  return {};
}

util::Error File::ClosedError(std::string_view op) const {
  return util::Error(std::string(op) + " " + path_ + ": file already closed");
}

}  // namespace logging
