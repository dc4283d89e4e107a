#include "logging/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace logging {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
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
  return File(fd, path);
}

util::Error File::Write(std::string_view bytes) {
  if (fd_ < 0) return ClosedError("write");
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return util::PathError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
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
