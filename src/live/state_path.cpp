/*
 * Does the file system work for a state file: making its folder, locking it, and reading,
 * replacing, patching or setting aside the file. A save goes to a temporary file in the same
 * folder, which then takes the state file's name in one rename, so a reader meets either the old
 * text or the new. The temporary file's name is fixed, so the lock must be held before
 * CheckWritable or ReplaceStateFile runs. Lock and state file must prove to be regular files
 * before they are locked or read.
 */
#include "live/state_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "util/gotext.h"

namespace live {
namespace {

// Never through a symbolic link, never waiting for a FIFO's other end.
constexpr int kSafeOpen = O_NOFOLLOW | O_NONBLOCK;
// Numbered names tried for a damaged file before giving up.
constexpr int kMaxAsideNames = 1000;

std::string FolderOf(const std::string& path) {
  // A bare file name such as "state" has an empty parent, which stands for the current folder.
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

util::Error NotRegular(const std::string& path) { return util::Error(path + ": not a regular file"); }

// Opens with the safe flags; -1 with errno set on failure.
int OpenSafely(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program this process
    // starts.
    fd = ::open(path.c_str(), flags | kSafeOpen | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A symbolic link says so rather than "too many levels of symbolic links".
util::Error OpenError(const std::string& path, int error_number) {
  if (error_number == ELOOP) return util::Error(path + ": a symbolic link");
  return util::PathError("open", path, error_number);
}

util::Result<util::UniqueFd> SafeOpen(const std::string& path, int flags, mode_t mode = 0) {
  int fd = OpenSafely(path, flags, mode);
  if (fd < 0) return OpenError(path, errno);
  return util::UniqueFd(fd);
}

util::Error Sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return util::PathError("fsync", path, errno);
  return {};
}

util::Error RemoveStale(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return util::PathError("remove", path, errno);
  return {};
}

}  // namespace

util::Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return util::PathError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

util::Error MakeStateFolder(const std::string& path) {
  const std::filesystem::path folder = FolderOf(path);
  std::error_code error;
  // True only when a folder was made, so the mode of an existing one is left as it is. When
  // parents are made too, only the innermost folder gets 0750.
  if (std::filesystem::create_directories(folder, error)) {
    std::filesystem::permissions(folder, std::filesystem::perms(0750), error);
  }
  if (error) return util::Error("cannot make the folder " + folder.string() + ": " + util::ErrnoText(error.value()));
  return {};
}

util::Result<util::UniqueFd> LockStateFile(const std::string& path) {
  // A file of its own is locked because each save renames a new file over the state file: a lock
  // on that would stay with the replaced one.
  const std::string lock_path = path + ".lock";
  util::Result<util::UniqueFd> lock = SafeOpen(lock_path, O_RDWR | O_CREAT, 0600);
  if (!lock.ok()) return lock.error;
  struct stat status {};
  if (::fstat(lock.value.get(), &status) != 0) return util::PathError("stat", lock_path, errno);
  if (!S_ISREG(status.st_mode)) return NotRegular(lock_path);
  // LOCK_NB fails at once instead of waiting for the other process. The lock lasts as long as the
  // returned descriptor stays open.
  if (::flock(lock.value.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return util::Error("another process holds " + lock_path + " and owns the state file");
    return util::PathError("lock", lock_path, errno);
  }
  return lock;
}

util::Error CheckWritable(const std::string& path) {
  const std::string temporary = path + ".tmp";
  if (util::Error error = RemoveStale(temporary)) return error;
  util::Result<util::UniqueFd> file = SafeOpen(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file.ok()) return file.error;
  return RemoveStale(temporary);
}

util::Result<OpenedFile> OpenStateFile(const std::string& path) {
  int fd = OpenSafely(path, O_RDONLY);
  // The empty OpenedFile tells Restore that there is no file yet, which it sees from the negative
  // descriptor; other failures are errors.
  if (fd < 0 && errno == ENOENT) return OpenedFile{};
  if (fd < 0) return OpenError(path, errno);
  OpenedFile file{util::UniqueFd(fd)};
  if (::fstat(file.fd.get(), &file.status) != 0) return util::PathError("stat", path, errno);
  if (!S_ISREG(file.status.st_mode)) return NotRegular(path);
  return file;
}

ReadOutcome ReadStateFile(const OpenedFile& file, const std::string& path, uint64_t max_bytes,
                          const std::function<util::Error(std::string_view)>& take) {
  const size_t piece = size_t{1} << 20;
  std::unique_ptr<char[]> buffer(new char[piece]);
  uint64_t total = 0;
  while (true) {
    ssize_t count = ::read(file.fd.get(), buffer.get(), piece);
    if (count < 0 && errno == EINTR) continue;
    // The flag decides the file's fate in Restore: false leaves it in place, true has it moved
    // aside. A failed read says nothing about the content, unlike the two cases below.
    if (count < 0) return {util::PathError("read", path, errno), false};
    if (count == 0) return {};
    total += static_cast<uint64_t>(count);
    if (total > max_bytes) return {util::Error("larger than " + std::to_string(max_bytes) + " bytes"), true};
    if (util::Error fault = take(std::string_view(buffer.get(), static_cast<size_t>(count)))) return {fault, true};
  }
}

util::Error ReplaceStateFile(const std::string& path,
                             const std::function<util::Error(int fd, const std::string& temporary)>& write) {
  const std::string temporary = path + ".tmp";
  if (util::Error error = RemoveStale(temporary)) return error;
  util::Error error = [&]() -> util::Error {
    util::Result<util::UniqueFd> file = SafeOpen(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file.ok()) return file.error;
    if (util::Error written = write(file.value.get(), temporary)) return written;
    // The bytes must reach the disk before the rename: after a crash, the real name could
    // otherwise stand for a file cut short.
    if (util::Error synced = Sync(file.value.get(), temporary)) return synced;
    // release gives up the descriptor so that it is not closed twice. Closing by hand lets a write
    // error that shows only now stop the rename.
    if (::close(file.value.release()) != 0) return util::PathError("close", temporary, errno);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return util::PathError("rename", temporary, errno);
    return {};
  }();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself is kept once the folder is synced.
  const std::string folder = FolderOf(path);
  // The new file is in place by now. If opening or syncing the folder fails, Save keeps its old
  // version number, so the next interval saves again.
  util::Result<util::UniqueFd> directory = util::OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (!directory.ok()) return directory.error;
  return Sync(directory.value.get(), folder);
}

util::Error OverwriteInPlace(const std::string& path, const struct stat& expected, uint64_t offset,
                             std::string_view bytes) {
  util::Result<util::UniqueFd> file = SafeOpen(path, O_WRONLY);
  if (!file.ok()) return file.error;
  struct stat status {};
  if (::fstat(file.value.get(), &status) != 0) return util::PathError("stat", path, errno);
  // The name may point to another file by now; device and inode number show whether this is the
  // one that was read, so that no other file gets the bytes.
  if (status.st_dev != expected.st_dev || status.st_ino != expected.st_ino) {
    return util::Error(path + ": replaced while it was read");
  }
  ssize_t written = ::pwrite(file.value.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
  // A short write sets no errno, so it is reported as EIO.
  if (written != static_cast<ssize_t>(bytes.size())) return util::PathError("write", path, written < 0 ? errno : EIO);
  return Sync(file.value.get(), path);
}

util::Result<std::string> MoveAside(const std::string& path) {
  for (int number = 0; number < kMaxAsideNames; number++) {
    std::string aside = path + ".corrupt" + (number == 0 ? "" : "." + std::to_string(number));
    // RENAME_NOREPLACE fails with EEXIST rather than replace an earlier copy, and the next name is
    // tried: .corrupt, then .corrupt.1 up to .corrupt.999.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return util::PathError("rename", path, errno);
  }
  return util::Error("cannot move " + path + " aside: " + path + ".corrupt and " + std::to_string(kMaxAsideNames - 1) +
                     " numbered copies exist");
}

}  // namespace live
