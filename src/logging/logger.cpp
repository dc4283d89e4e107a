/*
 * Takes log entries from the calling threads and passes them, one at a time, through a formatter
 * to an output. The mutex that Log holds also guards the setters, so neither the formatter nor the
 * output can change in the middle of an entry. When a write fails, the failure is counted and
 * reported straight to standard error.
 */
#include "logging/logger.h"

#include <unistd.h>

#include <cerrno>

#include "logging/startup_formatter.h"
#include "selfstats/counters.h"
#include "util/gotext.h"

namespace logging {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

std::string UpperLevelName(Level level) {
  std::string name(LevelName(level));
  // For 'i' this is 105 - 97 + 65 = 73, which is 'I'.
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');  // the names are lower-case ASCII letters
  return name;
}

namespace {

// The names under which the standard descriptors appear in error texts.
std::string DescriptorName(int fd) {
  switch (fd) {
    case STDIN_FILENO: return "/dev/stdin";
    case STDOUT_FILENO: return "/dev/stdout";
    case STDERR_FILENO: return "/dev/stderr";
  }
  return "/dev/fd/" + std::to_string(fd);
}

}  // namespace

util::Error FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return util::PathError("write", DescriptorName(fd_), errno);
    }
    // After a short write the view holds just the unwritten rest, and the loop goes on with it.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Logger::Logger()
    : threshold_(static_cast<uint32_t>(Level::kInfo)),
      formatter_(std::make_unique<StartupFormatter>()),
      output_(std::make_shared<FdOutput>(STDERR_FILENO)) {}

void Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

void Logger::SetOutput(std::shared_ptr<Output> output) {
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
}

std::shared_ptr<Output> Logger::GetOutput() {
  std::lock_guard lock(mutex_);
  // The caller shares ownership, so the output outlives a later SetOutput for as long as this
  // pointer is held.
  return output_;
}

void Logger::SetReportCaller(bool report) {
  std::lock_guard lock(mutex_);
  report_caller_ = report;
}

void Logger::Log(Level level, const std::source_location& where, std::string message) {
  // The time is taken before the lock, so entries of threads that wait here may be written
  // slightly out of time order.
  Entry entry{Clock::now(), level, std::move(message), std::nullopt, -1};
  std::lock_guard lock(mutex_);
  if (report_caller_) entry.caller = Caller{where.file_name(), where.line()};
  entry.output_fd = output_->FileDescriptor();
  if (util::Error error = output_->Write(formatter_->Format(entry))) {
    // The entry is dropped. Nothing is left to tell if the report itself fails.
    selfstats::Count(selfstats::Event::kLogWriteFailure);
    // Going through Log here would lock mutex_ a second time in the same thread.
    FdOutput report(STDERR_FILENO);
    LineBudget::Decision decision = failure_reports_.Take(LineBudget::Clock::now());
    // Of 130 failures within one window 100 are reported; the first failure after it tells of the
    // other 30.
    if (decision.left_out_before > 0) {
      util::IgnoreError(report.Write("Failed to write to log " + std::to_string(decision.left_out_before) +
                                     " more times; those reports were left out\n"));
    }
    if (decision.allowed) util::IgnoreError(report.Write("Failed to write to log, " + error.Text() + "\n"));
  }
}

Logger& Default() {
  // Built at the first call, and just once even when several threads arrive together.
  static Logger logger;
  return logger;
}

}  // namespace logging
