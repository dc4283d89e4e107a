/*
 * Keeps a metrics collector's state on disk across restarts, with one process at a time owning the
 * file. Open prepares and locks the file, then Restore streams it through a StateDecoder into the
 * collector. After that the thread from Start and the final Stop both write through Save, which
 * replaces the whole file. saved_version_ ties the halves together: it is the collector version
 * the file is known to hold, so an idle collector costs no periodic write.
 */
#include "live/state_file.h"

#include <utility>

#include "live/state_path.h"
#include "logging/logger.h"
#include "selfstats/counters.h"

namespace live {
namespace {

util::Error Refusal(const util::Error& cause) { return util::Error("live.state_file: " + cause.Text(), cause); }

// A file that cannot be read is no proof of damage: it stays for someone to look at.
util::Error LeftAlone(const util::Error& cause) {
  return util::Error(cause.Text() + " (the file is left alone)", cause);
}

}  // namespace

// The order matters: the lock file lives in the folder, so the folder comes first, and
// CheckWritable comes after the lock because it removes the temporary file, which another owner
// could be writing. A later refusal closes the descriptor and so gives up the lock.
util::Result<std::unique_ptr<StateFile>> StateFile::Open(std::string path, const Limits& limits,
                                                         metrics::ResourceStateCollector& collector) {
  if (util::Error error = MakeStateFolder(path)) return Refusal(error);
  util::Result<util::UniqueFd> lock = LockStateFile(path);
  if (!lock.ok()) return Refusal(lock.error);
  // A save that cannot write is said now, not at the first save, nor lost at the stop.
  if (util::Error error = CheckWritable(path)) return Refusal(util::Error("cannot be saved: " + error.Text(), error));
  std::unique_ptr<StateFile> file(new StateFile(std::move(path), std::move(lock.value)));
  if (util::Error error = file->Restore(collector, MaxStateBytes(limits))) return Refusal(error);
  util::MutexLock hold(file->mutex_);
  // Taken after Restore, so that the restored state does not itself count as a change to be saved.
  file->saved_version_ = collector.Version();
  return file;
}

StateFile::~StateFile() {
  {
    util::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (saver_.joinable()) saver_.join();
}

util::Error StateFile::Restore(metrics::ResourceStateCollector& collector, uint64_t max_bytes) {
  util::Result<OpenedFile> file = OpenStateFile(path_);
  if (!file.ok()) return LeftAlone(file.error);
  if (file.value.fd.get() < 0) {
    logging::Infof("No state file %s yet: starting empty", path_);
    return {};
  }
  metrics::ResourceStateCollector::Restorer restorer(collector);
  StateDecoder decoder(restorer);
  ReadOutcome read =
      ReadStateFile(file.value, path_, max_bytes, [&decoder](std::string_view bytes) { return decoder.Take(bytes); });
  if (!read.error) {
    read.error = decoder.Finish();
    read.damaged = static_cast<bool>(read.error);
  }
  if (read.error && !read.damaged) return LeftAlone(read.error);
  if (read.damaged) {
    // Good records ahead of the bad one may have been handed on already, and a half-restored
    // collector must not be served.
    collector.Clear();
    util::Result<std::string> aside = MoveAside(path_);
    if (!aside.ok()) {
      // Going on would let the next save replace the damaged file, so set-up fails instead.
      return util::Error("the state file " + path_ + " is damaged (" + read.error.Text() +
                         ") and cannot be moved aside: " + aside.error.Text());
    }
    logging::Errorf("The state file %s is damaged: %v; moved aside to %s, starting empty", path_, read.error,
                    aside.value);
    return {};
  }
  if (!decoder.stopped()) {
    logging::Infof(
        "Read the state file %s, saved while running: the counters start at 0, since more may have been "
        "scraped before the service ended",
        path_);
    return {};
  }
  // Once anything is served, the counters may go past what the file holds: should the service then
  // end without a last save, this file must not bring them back.
  if (util::Error error = OverwriteInPlace(path_, file.value.status, kMarkOffset, kRunningMark)) {
    // Say the file holds a counter of 100 that grows to 120 before a crash: with the old mark the
    // next start would go back to 100, so failing to clear it ends set-up.
    return util::Error("cannot clear the file's stop mark: " + error.Text(), error);
  }
  logging::Infof("Read the state file %s, written at the last stop", path_);
  return {};
}

util::Error StateFile::Save(metrics::ResourceStateCollector& collector, Mark mark) {
  uint64_t version = 0;
  util::Error error = ReplaceStateFile(path_, [&](int fd, const std::string& temporary) {
    StateEncoder encoder(mark, [fd, &temporary](std::string_view bytes) { return WriteAll(fd, bytes, temporary); });
    // SaveTo tells which version it wrote. Asking the collector afterwards could name a newer one,
    // and changes absent from the file would pass as saved.
    version = collector.SaveTo(encoder);
    return encoder.Finish();
  });
  if (!error) saved_version_ = version;
  return error;
}

void StateFile::Report(const util::Error& save_error) {
  if (save_error) selfstats::Count(selfstats::Event::kStateSaveFailure);
  if (save_error && !failing_) {
    logging::Errorf(
        "Failed to save the state file, the previous one stays (tried again at every interval, and "
        "not logged again until a save succeeds): %v",
        save_error);
  } else if (!save_error && failing_) {
    logging::Infof("Saved the state file %s again", path_);
  }
  failing_ = static_cast<bool>(save_error);
}

util::Error StateFile::SaveIfChanged(metrics::ResourceStateCollector& collector) {
  util::MutexLock lock(mutex_);
  if (collector.Version() == saved_version_) return {};
  util::Error error = Save(collector, Mark::kRunning);
  Report(error);
  return error;
}

void StateFile::Start(metrics::ResourceStateCollector& collector, std::chrono::milliseconds interval) {
  saving_ = &collector;
  saver_ = std::thread([this, interval] {
    util::MutexLock lock(mutex_);
    // Each deadline counts from the end of the last save: with an interval of 30 s and a save of 2
    // s, saves start 32 s apart.
    while (!lock.WaitUntil(wake_, std::chrono::steady_clock::now() + interval,
                           [this]() REQUIRES(mutex_) { return stop_; })) {
      // SaveIfChanged takes mutex_ itself, so it must be free here.
      lock.Unlock();
      util::IgnoreError(SaveIfChanged(*saving_));  // a failure is reported; the next interval tries again
      lock.Lock();
    }
  });
}

util::Error StateFile::Stop() {
  if (!saver_.joinable()) return {};
  {
    util::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The thread must be gone first, or its own save could still put a running file over the stopped
  // one.
  saver_.join();
  util::MutexLock lock(mutex_);
  // Saved even at an unchanged version, because the file on disk is marked running and this write
  // makes it a stopped one.
  util::Error error = Save(*saving_, Mark::kStopped);
  if (!error) return {};
  selfstats::Count(selfstats::Event::kStateSaveFailure);
  logging::Errorf(
      "The last save of the state file at the stop failed, the previous one stays; exiting with status 1: %v", error);
  return util::Error("live.state_file: the last save failed: " + error.Text(), error);
}

}  // namespace live
