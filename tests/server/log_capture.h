/*
 * Replaces the level, formatter and output of the process-wide logger for the life of an object,
 * so a test can read entries as values instead of parsing text. The recording happens in the
 * formatter, which sees the whole entry; the output then drops the text. Captures should not
 * overlap: a second one takes over the recording, and its end leaves the first without any.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "logging/startup_formatter.h"

namespace server {

// Records every entry of the process-wide logger, at every level up to debug, while it exists;
// then puts the start-up configuration back.
class LogCapture {
 public:
  LogCapture() {
    logging::Default().SetLevel(logging::Level::kDebug);
    // The logger owns the recorder, and the vector is shared with it, so neither side depends on
    // the other being destroyed last.
    logging::Default().SetFormatter(std::make_unique<Recorder>(entries_));
    logging::Default().SetOutput(std::make_shared<Discard>());
  }
  // Restores fixed values, not those found on construction, so a test's own logger settings are
  // lost.
  ~LogCapture() {
    logging::Default().SetLevel(logging::Level::kInfo);
    logging::Default().SetFormatter(std::make_unique<logging::StartupFormatter>());
    logging::Default().SetOutput(std::make_shared<logging::FdOutput>(2));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Refers to the live vector: later entries show up in it, and may move the earlier ones in
  // memory.
  const std::vector<logging::Entry>& entries() const { return *entries_; }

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
  class Discard : public logging::Output {
   public:
    util::Error Write(std::string_view) override { return {}; }
  };

  Entries entries_ = std::make_shared<std::vector<logging::Entry>>();
};

}  // namespace server
