#pragma once

// A file opened for reading, closed when the object goes. Errors read as in
// "open /etc/x.yaml: no such file or directory" and "read /tmp: is a directory".

#include <cstddef>
#include <string>

#include "util/error.h"

namespace config {

class InputFile {
 public:
  static util::Result<InputFile> Open(const std::string& path);

  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Reads up to `size` bytes; returns how many, 0 at the end of the file.
  util::Result<size_t> Read(unsigned char* buffer, size_t size);

 private:
  void Close();

  int fd_ = -1;
  std::string path_;
};

// The whole content of the file at `path`.
util::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace config
