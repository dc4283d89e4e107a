#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logging/file.h"
#include "logging/logger.h"
#include "util/gotext.h"

namespace logging {

// Appends log lines to one file and, before a write, moves it aside when it has grown past a size
// limit or become older than an age limit. Keeps the current file P and at most four older ones,
// P.1 (newest) to P.4 (oldest).
//
// Not thread-safe on its own: the logger calls Write under its lock.
class FileRotator : public Output {
 public:
  // Creates the file's directory with its parents when it does not exist; opens no file.
  FileRotator(std::string path, int64_t max_size, util::Duration max_age);

  // Opens or creates the file at the first call, rotates when a limit is exceeded, then appends
  // `bytes` in one write. A failure costs only this write.
  //
  // A file moved or removed by someone else is reported on standard error; writing goes on in the
  // file at the path, made anew if need be. A link at the path is never followed.
  //
  // A rotation that fails is reported once, and writing goes on in the current file with a rotation
  // tried at each entry; past twice the size limit the entries are dropped (reported once) until a
  // rotation succeeds.
  util::Error Write(std::string_view bytes) override;
  // Makes the next Write close the current file and open the one at the path afresh; safe to call
  // from any thread.
  void Reopen();
  // Closes the current file, if there is one.
  util::Error Close();

 private:
  util::Error SetupCurrent();
  bool ShouldRotate() const;
  util::Error Rotate();
  // Creates the file at the base path anew (empty) and makes it the current one.
  util::Error StartNewFile();
  std::string GetLogPath(int number) const;
  int64_t SizeCap() const;
  static void Report(const std::string& text);

  std::string base_path_;
  int64_t max_size_;
  util::Duration max_age_;
  std::optional<File> current_;
  int64_t size_ = 0;  // as this writer counts it: the length at opening plus every byte written since
  Clock::time_point start_time_;  // creation, or the last modification of a file found existing
  int keep_files_;  // the current file included
  bool rotation_failing_ = false;  // since the last rotation that failed, until one succeeds
  int64_t dropped_entries_ = 0;    // while rotations fail, past the size cap
  std::atomic<bool> reopen_requested_ = false;
};

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size, util::Duration max_age);

}  // namespace logging
