// The logger and the rotating log file together: concurrent entries and a full disk.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/file_rotator.h"
#include "logging/logger.h"
#include "test_helpers.h"

namespace {

using logging::Level;
using testing_support::ReadFile;
using testing_support::TempDir;

class MessageLineFormatter : public logging::Formatter {
 public:
  std::string Format(const logging::Entry& entry) override { return entry.message + "\n"; }
};

TEST(LogFile, ConcurrentEntriesStayWholeAndTheKeptFilesHoldExactlyTheLastOnes) {
  constexpr int kThreads = 8;
  constexpr int kEntriesPerThread = 400;
  constexpr size_t kLineLength = 20;  // "t03-00042 abcdefghi\n"
  constexpr int64_t kMaxSize = 1000;
  // A file takes lines while its size is not above the limit: 0, 20, ..., 1000.
  constexpr int kLinesPerFile = kMaxSize / kLineLength + 1;
  constexpr int kTotal = kThreads * kEntriesPerThread;
  constexpr int kKept = 4 * kLinesPerFile + (kTotal - 1) % kLinesPerFile + 1;

  TempDir dir;
  std::string path = (dir.path() / "x.log").string();
  logging::Logger logger;
  logger.SetFormatter(std::make_unique<MessageLineFormatter>());
  logger.SetOutput(logging::NewFileRotator(path, kMaxSize, util::Duration{util::kHour}));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEntriesPerThread; i++) {
        logger.Log(Level::kInfo, std::source_location::current(), fmt::format("t{:02}-{:05} abcdefghi", t, i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Oldest first, each thread's entries must show in the order written, and for every thread the kept
  // entries must be its last ones without a gap.
  std::map<int, std::vector<int>> kept_by_thread;
  int kept = 0;
  static const std::regex line_form(R"(t(\d\d)-(\d{5}) abcdefghi)");
  for (const std::string suffix : {".4", ".3", ".2", ".1", ""}) {
    std::string content = ReadFile(path + suffix);
    if (!suffix.empty()) {
      EXPECT_EQ(content.size(), kLinesPerFile * kLineLength) << suffix;
    }
    ASSERT_TRUE(content.ends_with('\n')) << suffix;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line); kept++) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, line_form)) << suffix << ": " << line;
      kept_by_thread[std::stoi(match[1])].push_back(std::stoi(match[2]));
    }
  }
  EXPECT_EQ(kept, kKept);
  for (const auto& [thread, numbers] : kept_by_thread) {
    for (size_t i = 0; i < numbers.size(); i++) {
      EXPECT_EQ(numbers[i], kEntriesPerThread - static_cast<int>(numbers.size() - i)) << "thread " << thread;
    }
  }
}

// A burst of failures, such as the entries of a set-up and a stop, is reported in full up to 100;
// beyond that the reports are counted (and the count told with the next report let through).
TEST(LogFile, FullDiskCostsOneReportPerEntryUpTo100) {
  logging::Logger logger;
  logger.SetFormatter(std::make_unique<MessageLineFormatter>());
  logger.SetOutput(logging::NewFileRotator("/dev/full", 1 << 20, util::Duration{std::numeric_limits<int64_t>::max()}));
  logging_test::FdCapture err(STDERR_FILENO);
  for (int i = 0; i < 150; i++) logger.Log(Level::kInfo, std::source_location::current(), "entry");
  std::string expected;
  for (int i = 0; i < 100; i++) expected += "Failed to write to log, write /dev/full: no space left on device\n";
  EXPECT_EQ(err.Text(), expected);
}

}  // namespace
