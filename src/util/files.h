#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.h"

namespace util {

// Owns a file descriptor and closes it when it goes out of scope (-1: none).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `path` close-on-exec, retrying when a signal interrupts the call; fails with "open PATH: ...".
Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

// The whole content of the file at `path`; fails with "open PATH: ..." or "read PATH: ...".
Result<std::string> ReadFile(const std::string& path);

// Whether anything (a file, a folder, ...) exists at `path`.
bool FileExists(const std::string& path);

}  // namespace util
