#pragma once

// Helpers shared by the logger's tests: capturing a standard descriptor, a failing output, a fixed
// time zone, and the files of a folder.

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "logging/logger.h"
#include "support/service.h"

namespace logging_test {

// Sends everything written to `fd` into a scratch file until Text() is called.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), file_(std::tmpfile()), saved_(::dup(fd)) {
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(::fileno(file_), fd_);
  }
  ~FdCapture() {
    Restore();
    std::fclose(file_);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Ends the capture and returns what was written.
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    if (fd_ == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::FILE* file_;
  int saved_;
};

// An output that fails every write with the given error text, counting the attempts.
class FailingOutput : public logging::Output {
 public:
  explicit FailingOutput(std::string error) : error_(std::move(error)) {}
  util::Error Write(std::string_view) override {
    attempts++;
    return util::Error(error_);
  }
  int attempts = 0;

 private:
  std::string error_;
};

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// File name to content, for every file in `dir`.
inline std::map<std::string, std::string> FilesIn(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    files[item.path().filename().string()] = testing_support::ReadFile(item.path());
  }
  return files;
}

}  // namespace logging_test
