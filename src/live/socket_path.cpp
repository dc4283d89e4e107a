/*
 * Readies a path for binding a Unix socket. It makes the folder if needed, then lets the path
 * through when nothing is there or when a probing connect proves the socket file stale, in which
 * case the file is deleted. Whatever the probe cannot settle is kept and reported as an error. The
 * socket itself is left for the caller to create.
 */
#include "live/socket_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/files.h"
#include "util/gotext.h"

namespace live {
namespace {

util::Error PathError(const std::string& path, const std::string& problem) {
  return util::Error("live socket " + path + ": " + problem);
}

enum class Probe { kServed, kStale, kUnknown };

// Whether a process serves the socket file. Each socket type is tried, since a connect to a socket
// of another type fails with EPROTOTYPE; the connect never waits, so a listener with a full queue
// counts as served. Only ECONNREFUSED says for sure that nobody holds the file.
Probe ProbeSocket(const std::string& path, int& probe_errno) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the NUL too; the length check in PrepareSocketPath must come first so that it fits.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET}) {
    util::UniqueFd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) {
      probe_errno = errno;
      return Probe::kUnknown;
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return Probe::kServed;
    }
    // Saved at once, before closing `probe` can change errno.
    probe_errno = errno;
    switch (probe_errno) {
      case EPROTOTYPE: continue;
      case ECONNREFUSED: return Probe::kStale;
      case EAGAIN:
      case EINPROGRESS: return Probe::kServed;
      default: return Probe::kUnknown;
    }
  }
  // Reached when all three types gave EPROTOTYPE, which `probe_errno` still holds for the message.
  return Probe::kUnknown;
}

}  // namespace

util::Error PrepareSocketPath(const std::string& path) {
  // The NUL needs a byte as well: with the 108 bytes Linux gives sun_path, a path of 107 passes
  // and one of 108 is refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return PathError(path, "longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  // A bare file name has an empty folder and skips this. Only a folder made here gets the mode
  // 0750; an existing one keeps its own.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return PathError(path, "cannot make its folder: " + error.message());
    std::filesystem::permissions(folder, std::filesystem::perms(0750), error);
  }
  struct stat status {};
  // lstat does not follow a symbolic link, so a link is refused below as no socket, even if it
  // leads to one.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return PathError(path, util::ErrnoText(errno));
  }
  if (!S_ISSOCK(status.st_mode)) return PathError(path, "exists and is not a socket; it is left alone");
  int probe_errno = 0;
  switch (ProbeSocket(path, probe_errno)) {
    case Probe::kServed: return PathError(path, "another process serves it");
    case Probe::kUnknown:
      return PathError(path, "cannot tell whether another process serves it (" + util::ErrnoText(probe_errno) +
                                 "); it is left alone");
    case Probe::kStale: break;
  }
  if (::unlink(path.c_str()) != 0) return PathError(path, "cannot remove the old socket: " + util::ErrnoText(errno));
  return {};
}

}  // namespace live
