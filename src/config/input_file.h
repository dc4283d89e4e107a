#pragma once

// A file opened for reading, closed when the object goes. Errors read as in
// "open /etc/x.yaml: no such file or directory" and "read /tmp: is a directory".

#include <cstddef>
#include <string>
#include <utility>

#include "util/error.h"
#include "util/files.h"

namespace config {

// Reading more than this fails: no real configuration comes near it (/dev/zero, a huge file), and
// the parsed tree of a YAML file takes up to a hundred times its size.
inline constexpr size_t kMaxInputFileSize = 1024 * 1024;

class InputFile {
 public:
  // Opened without blocking, so that a FIFO without a writer cannot hold up the caller; a read that
  // would wait fails instead.
  static util::Result<InputFile> Open(const std::string& path);
  InputFile() = default;  // a file that is not open

  // Reads up to `size` bytes; returns how many, 0 at the end of the file. Fails once more than
  // kMaxInputFileSize bytes have been read in all.
  util::Result<size_t> Read(unsigned char* buffer, size_t size);

 private:
  InputFile(util::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  util::UniqueFd fd_;
  std::string path_;
  size_t total_read_ = 0;
};

// What could be read of a file: all of it, or what came before the error that stopped the reading
// (the first 1 MiB or so of a larger file).
struct FileBytes {
  std::string content;
  util::Error error;
};
FileBytes ReadFileBytes(const std::string& path);

// The whole content of the file at `path`.
util::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace config
