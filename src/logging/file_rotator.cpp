#include "logging/file_rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "util/files.h"

namespace logging {
namespace {

constexpr int kKeepFiles = 5;

// Makes `dir` and its missing parents, mode 0755; whatever fails is left to the first write to find.
void MakeDirectories(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) return;
  }
}

Clock::time_point ModificationTime(const struct stat& status) {
  auto since_epoch = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

util::Error Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return util::PathError("rename", from + " " + to, errno);
  return {};
}

util::Error Remove(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return util::PathError("remove", path, errno);
  return {};
}

}  // namespace

FileRotator::FileRotator(std::string path, int64_t max_size, util::Duration max_age)
    : base_path_(std::move(path)), max_size_(max_size), max_age_(max_age), keep_files_(kKeepFiles) {
  const std::filesystem::path parent = std::filesystem::path(base_path_).parent_path();
  const std::string dir = parent.empty() ? std::string(".") : parent.string();
  struct stat status;
  if (::stat(dir.c_str(), &status) != 0 && errno == ENOENT) MakeDirectories(dir);
}

util::Error FileRotator::Write(std::string_view bytes) {
  if (reopen_requested_.exchange(false, std::memory_order_acquire)) current_.reset();
  if (current_ && !current_->StillAtPath()) {
    Report("Log file " + base_path_ + " was moved or removed, continuing in a new file");
    current_.reset();
  }
  if (util::Error error = SetupCurrent()) return error;
  if (ShouldRotate()) {
    if (util::Error error = Rotate()) {
      if (!current_) return error;  // moved aside, but no new file could be made
      // Writing goes on in the current file, and the rotation is tried again at the next entry.
      if (!rotation_failing_) Report("Failed to rotate log, " + error.Text());
      rotation_failing_ = true;
    } else if (rotation_failing_) {
      Report("Rotated log " + base_path_ + " again; " + std::to_string(dropped_entries_) + " entries were dropped");
      rotation_failing_ = false;
      dropped_entries_ = 0;
    }
  }
  // While rotations fail, the file may not fill the disk: past twice the size limit entries are dropped.
  if (rotation_failing_ && size_ + static_cast<int64_t>(bytes.size()) > SizeCap()) {
    if (dropped_entries_++ == 0) {
      Report("Log " + base_path_ + " has reached twice its size limit and cannot be rotated: dropping entries");
    }
    return {};
  }
  // A failed write leaves the count alone: File::Write has cut its bytes back off the file.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): SetupCurrent has opened a file or returned.
  if (util::Error error = current_->Write(bytes)) return error;
  size_ += static_cast<int64_t>(bytes.size());
  return {};
}

void FileRotator::Reopen() { reopen_requested_.store(true, std::memory_order_release); }

int64_t FileRotator::SizeCap() const {
  return max_size_ > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max() : 2 * max_size_;
}

util::Error FileRotator::Close() {
  if (!current_) return {};
  return current_->Close();
}

util::Error FileRotator::SetupCurrent() {
  if (current_) return {};
  // A link at the path is not followed: opening it fails.
  struct stat status;
  if (::lstat(base_path_.c_str(), &status) != 0) {
    if (errno != ENOENT) return util::PathError("stat", base_path_, errno);
    return StartNewFile();
  }
  util::Result<File> opened = File::Open(base_path_, O_WRONLY | O_APPEND | O_NOFOLLOW, 0);
  if (!opened.ok()) return opened.error;
  current_ = std::move(opened.value);
  size_ = status.st_size;
  start_time_ = ModificationTime(status);
  return {};
}

bool FileRotator::ShouldRotate() const {
  if (size_ > max_size_) return true;
  auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_time_);
  return age.count() > max_age_.ns;
}

// The current file is moved aside while it stays open, so that a rotation that fails half-way leaves
// it in use. The new file replaces it only once made.
util::Error FileRotator::Rotate() {
  // Shift P.3 to P.4, ..., P.1 to P.2, dropping P.4; a missing number stays a gap.
  for (int number = keep_files_ - 1; number >= 1; number--) {
    std::string path = GetLogPath(number);
    if (!util::FileExists(path)) continue;
    util::Error error = number == keep_files_ - 1 ? Remove(path) : Rename(path, GetLogPath(number + 1));
    if (error) return error;
  }
  if (util::Error error = Rename(base_path_, GetLogPath(1))) return error;
  current_.reset();
  return StartNewFile();
}

util::Error FileRotator::StartNewFile() {
  util::Result<File> created = File::Open(base_path_, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (!created.ok()) return created.error;
  current_ = std::move(created.value);
  size_ = 0;
  start_time_ = Clock::now();
  return {};
}

void FileRotator::Report(const std::string& text) {
  // Standard error is the last place to report to: a failure there has nowhere to go.
  util::IgnoreError(FdOutput(STDERR_FILENO).Write(text + "\n"));
}

std::string FileRotator::GetLogPath(int number) const { return base_path_ + "." + std::to_string(number); }

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size, util::Duration max_age) {
  return std::make_shared<FileRotator>(std::move(path), max_size, max_age);
}

}  // namespace logging
