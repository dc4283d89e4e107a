#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/files.h"

namespace logging {

// A file opened by path and owned by this object. Once closed it stays closed: every later
// operation fails with "OP PATH: file already closed".
class File {
 public:
  File() = default;  // a file that is not open

  // open(2) with `flags` (close-on-exec added) and `mode`; fails as "open PATH: ...".
  static util::Result<File> Open(const std::string& path, int flags, mode_t mode);

  // Writes all of `bytes`; fails as "write PATH: ...". A write that fails part-way (a full disk) is
  // cut off the file again, so that the file holds whole entries only.
  util::Error Write(std::string_view bytes);
  // False once the path names another file, a link or nothing: the file was moved or removed.
  bool StillAtPath() const;
  // Fails as "close PATH: ..."; the file counts as closed afterwards in any case.
  util::Error Close();

 private:
  File(util::UniqueFd fd, std::string path, dev_t device, ino_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}
  util::Error ClosedError(std::string_view op) const;
  void CutBack(size_t written);

  util::UniqueFd fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace logging
