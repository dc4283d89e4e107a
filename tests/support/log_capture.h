#pragma once

// What reaches the process-wide logger, for tests of what code logs. Header-only, so that only the
// test programs that use it link the logger.

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "logging/setup.h"

namespace testing_support {

// An output that drops everything written to it.
class DiscardOutput : public logging::Output {
 public:
  util::Error Write(std::string_view) override { return {}; }
};

// Records every entry of the process-wide logger while it exists, at every level up to debug, and
// writes nothing; then puts back the start-up configuration (the start-up form on standard error
// at info, no callers).
class LogCapture {
 public:
  LogCapture() {
    logging::Default().SetLevel(logging::Level::kDebug);
    logging::Default().SetFormatter(std::make_unique<Recorder>(entries_));
    logging::Default().SetOutput(std::make_shared<DiscardOutput>());
  }
  ~LogCapture() {
    logging::Default().SetReportCaller(false);
    logging::Default().SetOutput(std::make_shared<logging::FdOutput>(STDERR_FILENO));
    logging::InitDefaultLog();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<logging::Entry>& entries() const { return *entries_; }
  // "<level>: <message>" and a line end for each entry.
  std::string Lines() const {
    std::string text;
    for (const logging::Entry& entry : *entries_) {
      text += std::string(logging::LevelName(entry.level)) + ": " + entry.message + "\n";
    }
    return text;
  }

 private:
  using Entries = std::shared_ptr<std::vector<logging::Entry>>;
  class Recorder : public logging::Formatter {
   public:
    explicit Recorder(Entries entries) : entries_(std::move(entries)) {}
    std::string Format(const logging::Entry& entry) override {
      entries_->push_back(entry);
      return {};
    }

   private:
    Entries entries_;
  };

  Entries entries_ = std::make_shared<std::vector<logging::Entry>>();
};

}  // namespace testing_support
