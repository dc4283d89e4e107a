#include "config/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace config {

util::Result<InputFile> InputFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return util::PathError("open", path, errno);
  InputFile file;
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), total_read_(other.total_read_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    total_read_ = other.total_read_;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

util::Result<size_t> InputFile::Read(unsigned char* buffer, size_t size) {
  while (true) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return util::PathError("read", path_, errno);
    total_read_ += static_cast<size_t>(count);
    if (total_read_ > kMaxInputFileSize) return util::Error("read " + path_ + ": file too large (more than 1 MiB)");
    return static_cast<size_t>(count);
  }
}

util::Result<std::string> ReadWholeFile(const std::string& path) {
  util::Result<InputFile> file = InputFile::Open(path);
  if (!file.ok()) return file.error;
  std::string content;
  unsigned char buffer[16384];
  while (true) {
    util::Result<size_t> count = file.value.Read(buffer, sizeof buffer);
    if (!count.ok()) return count.error;
    if (count.value == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer), count.value);
  }
}

}  // namespace config
