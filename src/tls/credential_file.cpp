/*
 * Opens the path, checks type and size through the open descriptor, then reads up to the end of
 * the file into a buffer sized from that check.
 */
#include "tls/credential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/gotext.h"

namespace tls {

util::Result<std::string> ReadCredentialFile(const std::string& path) {
  util::Result<util::UniqueFd> fd = util::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fd.error;
  struct stat status {};
  // Asks the descriptor, not the path, so the answer describes the very file that is read below
  // even if the path is replaced meanwhile.
  if (::fstat(fd.value.get(), &status) != 0) return util::PathError("stat", path, errno);
  if (!S_ISREG(status.st_mode)) return util::Error("not a regular file");
  if (static_cast<size_t>(status.st_size) > kMaxCredentialFileSize) return util::Error("larger than 1 MiB");
  // One byte more than the size tells a file that grows while it is read.
  std::string content(static_cast<size_t>(status.st_size) + 1, '\0');
  size_t length = 0;
  while (length < content.size()) {
    ssize_t count = ::read(fd.value.get(), content.data() + length, content.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return util::PathError("read", path, errno);
    if (count == 0) break;
    length += static_cast<size_t>(count);
  }
  // For a 10-byte file the buffer holds 11: reading 11 fails here, while a file that shrank passes
  // with what is left.
  if (length == content.size()) return util::Error("changed while it was read");
  content.resize(length);
  return content;
}

}  // namespace tls
