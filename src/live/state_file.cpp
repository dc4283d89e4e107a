#include "live/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "live/state_format.h"
#include "logging/logger.h"
#include "util/files.h"
#include "util/gotext.h"

namespace live {
namespace {

util::Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return util::PathError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

util::Error Sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return util::PathError("fsync", path, errno);
  return {};
}

// Replaces `path` by a file holding `text`: at every moment the path holds either the old file or
// the whole new one, also across a crash or a power cut.
util::Error WriteAtomically(const std::string& path, std::string_view text) {
  std::string temporary = path + ".tmp";
  util::Error error = [&]() -> util::Error {
    util::Result<util::UniqueFd> file = util::OpenFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file.ok()) return file.error;
    if (util::Error written = WriteAll(file.value.get(), text, temporary)) return written;
    if (util::Error synced = Sync(file.value.get(), temporary)) return synced;
    if (::close(file.value.release()) != 0) return util::PathError("close", temporary, errno);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return util::PathError("rename", temporary, errno);
    return {};
  }();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself is kept once the folder is synced.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  util::Result<util::UniqueFd> directory = util::OpenFile(folder.string(), O_RDONLY | O_DIRECTORY);
  if (!directory.ok()) return directory.error;
  return Sync(directory.value.get(), folder.string());
}

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

StateFile::~StateFile() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (saver_.joinable()) saver_.join();
}

void StateFile::Load(metrics::Prometheus& collector) {
  std::lock_guard lock(mutex_);
  if (!util::FileExists(path_)) {
    logging::Infof("No state file %s yet: starting empty", path_);
  } else if (util::Error fault = Read(collector)) {
    collector.Clear();
    std::string aside = path_ + ".corrupt";
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
      logging::Errorf("%v; moved aside to %s, starting empty", fault, aside);
    } else {
      logging::Errorf("%v; starting empty, but it could not be moved aside: %v", fault,
                      util::PathError("rename", path_, errno));
    }
  } else {
    logging::Infof("Read the state file %s", path_);
  }
  saved_version_ = collector.Version();
  saved_once_ = true;
}

util::Error StateFile::Read(metrics::Prometheus& collector) const {
  util::Result<std::string> text = util::ReadFile(path_);
  if (!text.ok()) return util::Error("cannot read the state file: " + text.error.Text(), text.error);
  metrics::Prometheus::Restorer restorer(collector);
  if (util::Error fault = DecodeState(text.value, restorer)) {
    return util::Error("the state file " + path_ + " is damaged: " + fault.Text(), fault);
  }
  return {};
}

util::Error StateFile::SaveIfChanged(metrics::Prometheus& collector) {
  std::lock_guard lock(mutex_);
  if (saved_once_ && collector.Version() == saved_version_) return {};
  EncodedState state = EncodeState(collector);
  if (util::Error error = WriteAtomically(path_, state.text)) {
    logging::Errorf("Failed to save the state file, the previous one stays: %v", error);
    return error;
  }
  saved_version_ = state.version;
  saved_once_ = true;
  return {};
}

void StateFile::Start(metrics::Prometheus& collector, std::chrono::milliseconds interval) {
  saving_ = &collector;
  saver_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
      lock.unlock();
      util::IgnoreError(SaveIfChanged(*saving_));  // a failure is logged; the next interval tries again
      lock.lock();
    }
  });
}

util::Error StateFile::Stop() {
  if (!saver_.joinable()) return {};
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  saver_.join();
  return SaveIfChanged(*saving_);
}

}  // namespace live
