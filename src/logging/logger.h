#pragma once

// The process-wide levelled logger. Every message of the service goes through it:
//
//   logging::Infof("Server is running on %s", address);      // printf-style
//   logging::Info("Failed to unpack config: ", error);        // print-style (values joined)
//
// The calls record the source location of the logging statement. A level above the threshold
// costs one atomic load and formats nothing. The compiler checks a printf-style format against its
// values (util/format_string.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/line_budget.h"
#include "util/error.h"
#include "util/goformat.h"

namespace logging {

// Most severe first; an entry is written when its number is not greater than the threshold.
enum class Level : uint32_t { kPanic = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5, kTrace = 6 };

// "panic" ... "trace", or "unknown" for a number without a name.
std::string_view LevelName(Level level);
// "PANIC" ... "TRACE", or "UNKNOWN".
std::string UpperLevelName(Level level);

using Clock = std::chrono::system_clock;

struct Caller {
  std::string file;  // full path as the build recorded it
  uint32_t line = 0;
};

struct Entry {
  Clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  std::optional<Caller> caller;  // set only while caller reporting is on
  int output_fd = -1;            // the descriptor behind the logger's output, or -1
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Writes one formatted entry; returns the error that the write reported, if any.
  virtual util::Error Write(std::string_view bytes) = 0;
  // The file descriptor behind the output, or -1; the start-up text form asks it whether it is a terminal.
  virtual int FileDescriptor() const { return -1; }
};

// Writes to a file descriptor that the output does not own (standard error, for instance).
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  util::Error Write(std::string_view bytes) override;
  int FileDescriptor() const override { return fd_; }

 private:
  int fd_;
};

class Logger {
 public:
  Logger();

  bool Enabled(Level level) const { return static_cast<uint32_t>(level) <= threshold_.load(std::memory_order_relaxed); }
  void SetLevel(Level level) { threshold_.store(static_cast<uint32_t>(level), std::memory_order_relaxed); }
  Level GetLevel() const { return static_cast<Level>(threshold_.load(std::memory_order_relaxed)); }

  void SetFormatter(std::unique_ptr<Formatter> formatter);
  void SetOutput(std::shared_ptr<Output> output);
  void SetReportCaller(bool report);
  std::shared_ptr<Output> GetOutput();

  // Formats and writes one entry under the logger's lock. A failed write is reported on standard
  // error and the entry dropped. Client-triggered entries are limited where they are made, so a
  // burst of failures is reported in full: the first kFailureReports in a window of
  // kFailureReportWindow, then a count of those left out.
  void Log(Level level, const std::source_location& where, std::string message);

 private:
  std::atomic<uint32_t> threshold_;
  std::mutex mutex_;  // held across formatting and writing each entry
  std::unique_ptr<Formatter> formatter_;
  std::shared_ptr<Output> output_;
  bool report_caller_ = false;
  static constexpr int64_t kFailureReports = 100;
  static constexpr std::chrono::seconds kFailureReportWindow{10};
  LineBudget failure_reports_{kFailureReports, kFailureReportWindow};
};

// The one process-wide logger.
Logger& Default();

// The first value of a print-style call, with the location of the statement that made the call. The
// value is only referred to (it lives until the call returns), so that a call below the threshold
// converts nothing.
class Located {
 public:
  template <class T>
  Located(const T& value, std::source_location where = std::source_location::current())  // NOLINT: implicit
      : value_(&value), to_arg_(&ToArg<T>), where_(where) {}

  util::FormatArg Arg() const { return to_arg_(value_); }
  const std::source_location& where() const { return where_; }

 private:
  template <class T>
  static util::FormatArg ToArg(const void* value) {
    return util::FormatArg(*static_cast<const T*>(value));
  }

  const void* value_;
  util::FormatArg (*to_arg_)(const void*);
  std::source_location where_;
};

namespace detail {
template <class... Args>
void Logf(Level level, const util::FormatString<Args...>& format, const Args&... args) {
  if (!Default().Enabled(level)) return;
  Default().Log(level, format.where(), util::Sprintf(format, args...));
}
template <class... Args>
void Log(Level level, const Located& first, const Args&... rest) {
  if (!Default().Enabled(level)) return;
  Default().Log(level, first.where(), util::Sprint({first.Arg(), rest...}));
}
}  // namespace detail

template <class... A>
void Errorf(util::FormatString<A...> f, const A&... a) {
  detail::Logf(Level::kError, f, a...);
}
template <class... A>
void Warnf(util::FormatString<A...> f, const A&... a) {
  detail::Logf(Level::kWarning, f, a...);
}
template <class... A>
void Infof(util::FormatString<A...> f, const A&... a) {
  detail::Logf(Level::kInfo, f, a...);
}
template <class... A>
void Debugf(util::FormatString<A...> f, const A&... a) {
  detail::Logf(Level::kDebug, f, a...);
}

template <class... A>
void Error(const Located& v, const A&... a) {
  detail::Log(Level::kError, v, a...);
}
template <class... A>
void Warn(const Located& v, const A&... a) {
  detail::Log(Level::kWarning, v, a...);
}
template <class... A>
void Info(const Located& v, const A&... a) {
  detail::Log(Level::kInfo, v, a...);
}
template <class... A>
void Debug(const Located& v, const A&... a) {
  detail::Log(Level::kDebug, v, a...);
}

}  // namespace logging
