/*
 * Reads configuration files through the read system call with a cap on their total size. InputFile
 * counts the bytes over its lifetime, ReadFileBytes loops over it and keeps what came before an
 * error, and ReadWholeFile drops that part and returns the error alone.
 */
#include "config/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/gotext.h"

namespace config {

util::Result<InputFile> InputFile::Open(const std::string& path) {
  util::Result<util::UniqueFd> fd = util::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fd.error;
  return InputFile(std::move(fd.value), path);
}

util::Result<size_t> InputFile::Read(unsigned char* buffer, size_t size) {
  while (true) {
    ssize_t count = ::read(fd_.get(), buffer, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return util::PathError("read", path_, errno);
    total_read_ += static_cast<size_t>(count);
    // The block that crosses the limit is not handed on: 64 full blocks of 16384 bytes make
    // exactly 1 MiB and pass, one more byte fails.
    if (total_read_ > kMaxInputFileSize) return util::Error("read " + path_ + ": file too large (more than 1 MiB)");
    return static_cast<size_t>(count);
  }
}

FileBytes ReadFileBytes(const std::string& path) {
  FileBytes read;
  util::Result<InputFile> file = InputFile::Open(path);
  if (!file.ok()) {
    read.error = file.error;
    return read;
  }
  unsigned char buffer[16384];
  while (true) {
    util::Result<size_t> count = file.value.Read(buffer, sizeof buffer);
    if (!count.ok()) {
      read.error = count.error;
      return read;
    }
    if (count.value == 0) return read;
    read.content.append(reinterpret_cast<const char*>(buffer), count.value);
  }
}

util::Result<std::string> ReadWholeFile(const std::string& path) {
  FileBytes read = ReadFileBytes(path);
  if (read.error) return read.error;
  return std::move(read.content);
}

}  // namespace config
