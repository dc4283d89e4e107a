#pragma once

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
  // A file moved or removed by someone else, or a rotation that fails, is reported on standard
  // error; writing goes on in the file at the path, made anew if need be.
  util::Error Write(std::string_view bytes) override;
  // Closes the current file, if there is one.
  util::Error Close();

 private:
  util::Error SetupCurrent();
  bool ShouldRotate() const;
  util::Error Rotate();
  // Creates the file at the base path anew (empty) and makes it the current one.
  util::Error StartNewFile();
  std::string GetLogPath(int number) const;
  static void Report(const std::string& text);

  std::string base_path_;
  int64_t max_size_;
  util::Duration max_age_;
  std::optional<File> current_;
  int64_t size_ = 0;  // as this writer counts it: the length at opening plus every byte written since
  Clock::time_point start_time_;  // creation, or the last modification of a file found existing
  int keep_files_;  // the current file included
};

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size, util::Duration max_age);

}  // namespace logging
