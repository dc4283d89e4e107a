#include "selfstats/process_stats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"

namespace selfstats {
namespace {

// Fields 3 to 24 of a stat line after the command name: utime 14 = 250, stime 15 = 50, starttime 22 =
// 123456, vsize 23 = 987654321, rss 24 = 1500.
const std::string kFieldsAfterName =
    " S 1 2 3 4 5 6 7 8 9 10 250 50 13 14 15 16 17 18 123456 987654321 1500 18446744073709551615 19 20\n";

TEST(ParseProcStatTest, ReadsTheFieldsAfterTheCommandName) {
  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"plain name", "42 (zelq_exporter)" + kFieldsAfterName, true},
      {"blanks and parentheses in the name", "42 (a) b (c) d)" + kFieldsAfterName, true},
      {"no line end", "42 (x)" + kFieldsAfterName.substr(0, kFieldsAfterName.size() - 1), true},
      {"no name", "42 x" + kFieldsAfterName, false},
      {"cut before the resident pages", "42 (x) S 1 2 3 4 5 6 7 8 9 10 250 50 13 14 15 16 17 18 123456 987654321",
       false},
      {"a word where a number belongs", "42 (x) S 1 2 3 4 5 6 7 8 9 10 many 50 13 14 15 16 17 18 1 2 3\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ProcStat> stat = ParseProcStat(c.text);
    ASSERT_EQ(stat.has_value(), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(stat->user_ticks, 250u);
    EXPECT_EQ(stat->system_ticks, 50u);
    EXPECT_EQ(stat->start_ticks, 123456u);
    EXPECT_EQ(stat->virtual_memory_bytes, 987654321u);
    EXPECT_EQ(stat->resident_pages, 1500u);
  }
}

// Both ways of counting: the one that this kernel takes, and the listing that older ones need.
TEST(OpenFdsTest, CountsEachOpenDescriptorOnce) {
  for (auto count : {CountOpenFds, ListOpenFds}) {
    std::optional<double> before = count();
    ASSERT_TRUE(before);
    // A listing of its own holds one descriptor for itself, which the count leaves out.
    double listed = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) listed++;
    EXPECT_EQ(*before, listed - 1);
    std::vector<util::UniqueFd> opened;
    for (int i = 0; i < 5; i++) opened.push_back(std::move(util::OpenFile("/dev/null", O_RDONLY).value));
    EXPECT_EQ(count(), *before + 5);
    opened.clear();
    EXPECT_EQ(count(), *before);
  }
}

TEST(ProcessSnapshotTest, LimitsAreTheSoftLimits) {
  rlimit files{};
  rlimit address_space{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_EQ(getrlimit(RLIMIT_AS, &address_space), 0);
  ProcessSnapshot snapshot = TakeProcessSnapshot();
  EXPECT_EQ(snapshot.max_fds, static_cast<double>(files.rlim_cur));
  EXPECT_EQ(snapshot.virtual_memory_max_bytes, static_cast<double>(address_space.rlim_cur));
}

TEST(ProcessSnapshotTest, MemoryAndStartTimeAreInBytesAndSeconds) {
  ProcessSnapshot snapshot = TakeProcessSnapshot();
  ASSERT_TRUE(snapshot.resident_memory_bytes && snapshot.virtual_memory_bytes && snapshot.cpu_seconds);
  // A test program holds at least a MiB and far less than its address space.
  EXPECT_GT(*snapshot.resident_memory_bytes, 1 << 20);
  EXPECT_LT(*snapshot.resident_memory_bytes, *snapshot.virtual_memory_bytes);
  EXPECT_GE(*snapshot.cpu_seconds, 0);
  std::optional<double> start = ProcessStartTime();
  ASSERT_TRUE(start);
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The process began with this test run.
  EXPECT_LE(*start, now + 1);
  EXPECT_GT(*start, now - 600);
}

}  // namespace
}  // namespace selfstats
