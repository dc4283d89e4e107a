// The rotating log file: where lines go, when files move, and what each failure leaves behind.

#include "logging/file_rotator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

using logging::NewFileRotator;
using logging_test::FdCapture;
using logging_test::FilesIn;
using testing_support::TempDir;
using Files = std::map<std::string, std::string>;

// 2^40 bytes, far more than a test writes, so that size never causes a rotation where only age or
// errors matter.
constexpr int64_t kNoSizeLimit = int64_t{1} << 40;
constexpr util::Duration kNoAgeLimit{168 * util::kHour};

std::string Line(int number) { return "line-0" + std::to_string(number) + "\n"; }  // 8 bytes

// Moves both the access and the modification time back from now. It has to run before the rotator
// opens the file, so that the age is already in place at the first write.
void SetAge(const std::filesystem::path& path, std::chrono::seconds age) {
  timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileRotator, CreatesTheDirectoryChainAtOnceAndTheFileAtTheFirstWrite) {
  TempDir dir;
  auto log_dir = dir.path() / "a" / "b";
  // With an empty umask the directories get exactly the mode the rotator asks for, so 0755 is its
  // own choice and not the effect of the caller's mask. The umask belongs to the whole process and
  // is put back at once.
  mode_t old_mask = ::umask(0);
  auto rotator = NewFileRotator((log_dir / "x.log").string(), kNoSizeLimit, kNoAgeLimit);
  ::umask(old_mask);

  struct stat status;
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(log_dir.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(FilesIn(log_dir).empty());

  EXPECT_FALSE(rotator->Write(Line(1)));
  EXPECT_FALSE(rotator->Write(Line(2)));
  EXPECT_EQ(FilesIn(log_dir), (std::map<std::string, std::string>{{"x.log", Line(1) + Line(2)}}));
}

TEST(FileRotator, RotationBySizeAndAge) {
  struct Case {
    std::string name;
    int64_t max_size;
    util::Duration max_age;
    Files existing;                  // before the rotator is made
    std::chrono::seconds existing_age;  // mtime of the existing files, back from now
    int lines;
    Files after;
  };
  const std::vector<Case> cases = {
      {"two 8-byte lines fit a 10-byte limit",
       10,
       kNoAgeLimit,
       {},
       {},
       3,
       {{"x.log", Line(3)}, {"x.log.1", Line(1) + Line(2)}}},
      {"limit 0 keeps the last five entries",
       0,
       kNoAgeLimit,
       {},
       {},
       7,
       {{"x.log", Line(7)}, {"x.log.1", Line(6)}, {"x.log.2", Line(5)}, {"x.log.3", Line(4)}, {"x.log.4", Line(3)}}},
      {"age 0 moves aside the file just created",
       kNoSizeLimit,
       util::Duration{0},
       {},
       {},
       1,
       {{"x.log", Line(1)}, {"x.log.1", ""}}},
      {"an existing file is appended to and its length counts",
       10,
       kNoAgeLimit,
       {{"x.log", "old-old\n"}},
       std::chrono::seconds(0),
       2,
       {{"x.log", Line(2)}, {"x.log.1", "old-old\n" + Line(1)}}},
      {"an old existing file goes before the first entry",
       kNoSizeLimit,
       util::Duration{util::kHour},
       {{"x.log", "old\n"}},
       std::chrono::hours(2),
       1,
       {{"x.log", Line(1)}, {"x.log.1", "old\n"}}},
      {"a recent existing file stays",
       kNoSizeLimit,
       util::Duration{util::kHour},
       {{"x.log", "old\n"}},
       std::chrono::minutes(30),
       1,
       {{"x.log", "old\n" + Line(1)}}},
      {"a gap in the numbering moves up with the files",
       0,
       kNoAgeLimit,
       {{"x.log", "now\n"}, {"x.log.1", "one\n"}, {"x.log.3", "three\n"}},
       {},
       1,
       {{"x.log", Line(1)}, {"x.log.1", "now\n"}, {"x.log.2", "one\n"}, {"x.log.4", "three\n"}}},
      {"the oldest of five is dropped",
       0,
       kNoAgeLimit,
       {{"x.log", "0\n"}, {"x.log.1", "1\n"}, {"x.log.2", "2\n"}, {"x.log.3", "3\n"}, {"x.log.4", "4\n"}},
       {},
       1,
       {{"x.log", Line(1)}, {"x.log.1", "0\n"}, {"x.log.2", "1\n"}, {"x.log.3", "2\n"}, {"x.log.4", "3\n"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The files get their age before the rotator exists, so its first write meets them as
    // leftovers of an earlier run.
    for (const auto& [name, content] : c.existing) SetAge(dir.Write(name, content), c.existing_age);
    auto rotator = NewFileRotator((dir.path() / "x.log").string(), c.max_size, c.max_age);
    for (int i = 1; i <= c.lines; i++) EXPECT_FALSE(rotator->Write(Line(i))) << c.name;
    EXPECT_EQ(FilesIn(dir.path()), c.after) << c.name;
  }
}

TEST(FileRotator, FileThatCannotBeMadeFailsEveryWriteWithItsOpeningError) {
  TempDir dir;
  // "plain" is a regular file, so a path below it fails with "not a directory" already at the
  // stat.
  std::string under_file = (dir.Write("plain", "") / "x.log").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // Directories cannot be made under /proc, even by root, so this case does not depend on the
  // rights of the user running the test.
  const std::vector<Case> cases = {
      {"/proc/zelq-no-such-dir/x.log", "open /proc/zelq-no-such-dir/x.log: no such file or directory"},
      {under_file, "stat " + under_file + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto rotator = NewFileRotator(c.path, kNoSizeLimit, kNoAgeLimit);
    // NewFileRotator itself reports nothing; the error comes from Write, and the second attempt
    // shows that it is not given just once.
    for (int attempt = 0; attempt < 2; attempt++) EXPECT_EQ(rotator->Write(Line(1)).Text(), c.error);
  }
}

TEST(FileRotator, FileMovedOrRemovedWhileOpenIsReportedOnceAndTheNextEntriesGoToAFileAtThePath) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> act;
    Files after;  // with a 20-byte limit, after lines 2 to 6
  };
  const std::vector<Case> cases = {
      {"removed",
       [](const std::string& path) { std::filesystem::remove(path); },
       {{"x.log", Line(5) + Line(6)}, {"x.log.1", Line(2) + Line(3) + Line(4)}}},
      {"moved away",
       [](const std::string& path) { std::filesystem::rename(path, path + ".old"); },
       {{"x.log", Line(5) + Line(6)}, {"x.log.1", Line(2) + Line(3) + Line(4)}, {"x.log.old", Line(1)}}},
      {"moved away and made anew, as logrotate does",
       [](const std::string& path) {
         // A rename leaves the open descriptor on the moved file while another file stands at the
         // path, so checking merely that the path exists would miss this case.
         std::filesystem::rename(path, path + ".old");
         std::ofstream(path) << "new\n";
       },
       {{"x.log", Line(5) + Line(6)}, {"x.log.1", "new\n" + Line(2) + Line(3) + Line(4)}, {"x.log.old", Line(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = (dir.path() / "x.log").string();
    auto rotator = NewFileRotator(path, 20, kNoAgeLimit);
    EXPECT_FALSE(rotator->Write(Line(1)));
    c.act(path);
    FdCapture err(STDERR_FILENO);
    for (int i = 2; i <= 6; i++) EXPECT_FALSE(rotator->Write(Line(i)));
    // The whole of stderr is compared, so a second notice during the five writes would fail the
    // test.
    EXPECT_EQ(err.Text(), "Log file " + path + " was moved or removed, continuing in a new file\n");
    EXPECT_EQ(FilesIn(dir.path()), c.after);
  }
}

TEST(FileRotator, WhileRotationsFailTheFileStopsAtTwiceTheLimitUntilOneSucceeds) {
  TempDir dir;
  std::string path = (dir.path() / "x.log").string();
  // The oldest number is a folder that cannot be removed, so every rotation fails at its first step.
  std::filesystem::create_directories(dir.path() / "x.log.4" / "in");
  auto rotator = NewFileRotator(path, 20, kNoAgeLimit);
  FdCapture err(STDERR_FILENO);
  for (int i = 1; i <= 7; i++) EXPECT_FALSE(rotator->Write(Line(i)));
  // Rotations are due from line 4 on; lines 6 and 7 would take the file past 40 bytes.
  EXPECT_EQ(testing_support::ReadFile(path), Line(1) + Line(2) + Line(3) + Line(4) + Line(5));

  std::filesystem::remove_all(dir.path() / "x.log.4");
  EXPECT_FALSE(rotator->Write(Line(8)));
  EXPECT_EQ(err.Text(), "Failed to rotate log, remove " + path + ".4: directory not empty\n" + "Log " + path +
                            " has reached twice its size limit and cannot be rotated: dropping entries\n" +
                            "Rotated log " + path + " again; 2 entries were dropped\n");
  EXPECT_EQ(FilesIn(dir.path()),
            (Files{{"x.log", Line(8)}, {"x.log.1", Line(1) + Line(2) + Line(3) + Line(4) + Line(5)}}));
}

TEST(FileRotator, LinkAtThePathIsNotFollowed) {
  TempDir dir;
  std::string path = (dir.path() / "x.log").string();
  std::string target = (dir.path() / "target").string();
  auto rotator = NewFileRotator(path, kNoSizeLimit, kNoAgeLimit);
  EXPECT_FALSE(rotator->Write(Line(1)));
  // This is the text of ELOOP, which open gives for a link at the end of the path when told not to
  // follow it.
  std::string open_error = "open " + path + ": too many levels of symbolic links";
  struct Case {
    std::string name;
    bool target_exists;
  };
  // Following a dangling link would create the target, and following the other would append to it;
  // the checks on the target tell both apart from a refusal.
  for (const Case& c : {Case{"dangling link", false}, Case{"link to a file", true}}) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and not what it points to, so the target needs its own removal
    // before the next round.
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    if (c.target_exists) std::ofstream(target) << "";
    std::filesystem::create_symlink(target, path);
    // Makes the next write open the path again. The same rotator serves both rounds, so the
    // refusal in the first must not keep it from trying again in the second.
    rotator->Reopen();
    EXPECT_EQ(rotator->Write(Line(2)).Text(), open_error);
    EXPECT_EQ(c.target_exists ? testing_support::ReadFile(target) : "", "");
    EXPECT_EQ(std::filesystem::exists(target), c.target_exists);
  }
}

TEST(FileRotator, ReopenMovesOnQuietlyToTheFileAtThePath) {
  TempDir dir;
  std::string path = (dir.path() / "x.log").string();
  auto rotator = NewFileRotator(path, kNoSizeLimit, kNoAgeLimit);
  EXPECT_FALSE(rotator->Write(Line(1)));
  std::filesystem::rename(path, path + ".moved");  // as logrotate does before it asks for a reopen
  // Must come after the rename; a reopen before it would find the old file still at the path.
  rotator->Reopen();
  FdCapture err(STDERR_FILENO);
  EXPECT_FALSE(rotator->Write(Line(2)));
  // A move followed by Reopen is expected, so the "was moved or removed" notice must not appear.
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(FilesIn(dir.path()), (Files{{"x.log", Line(2)}, {"x.log.moved", Line(1)}}));
}

TEST(FileRotator, FullFileSystemKeepsWholeLinesAndFailsOnlyTheEntriesThatDidNotFit) {
  TempDir dir;
  auto small = dir.path() / "small";
  std::filesystem::create_directory(small);
  // Mounting needs privileges that an ordinary user lacks, so the test is skipped there instead of
  // failing.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path path;
    // Runs before `dir` is destroyed, as locals go in reverse order, so the mount is gone when the
    // temporary directory is cleaned up. MNT_DETACH lets the unmount go through even if something
    // still has a file open there.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  std::ofstream(small / "spare") << std::string(16 * 1024, 's');  // room to give back later

  std::string path = (small / "x.log").string();
  auto rotator = NewFileRotator(path, kNoSizeLimit, kNoAgeLimit);
  std::string whole;  // the lines written without an error
  int failed = 0;
  auto write = [&](int number) {
    // 100 bytes, so that lines straddle the file system's page boundaries and fill them part-way.
    char head[16];
    // "entry 0000 " is 11 characters; with 88 x and the newline the line has 100 bytes.
    std::snprintf(head, sizeof head, "entry %04d ", number);
    std::string line = head + std::string(88, 'x') + "\n";
    // With 4096-byte pages, the 41st line starts at byte 4000 and only 96 of its bytes fit the
    // first page. A write can therefore store part of a line before space runs out, and that part
    // must not stay in the file.
    if (util::Error error = rotator->Write(line)) {
      failed++;
      EXPECT_EQ(error.Text(), "write " + path + ": no space left on device");
    } else {
      whole += line;
    }
  };
  int number = 0;
  while (failed < 3 && number < 1000) write(number++);
  // The bound of 1000 lines is 100000 bytes, more than the 64 KiB there are, so reaching it
  // without three failures means that errors went unreported.
  ASSERT_EQ(failed, 3);
  // Frees 16 KiB, ample for the five lines that follow; they must succeed through the same
  // rotator, without a Reopen.
  std::filesystem::remove(small / "spare");
  for (int more = 0; more < 5; more++) write(number++);
  EXPECT_EQ(failed, 3);
  // Equal only if no failed line left a fragment and the later lines follow directly on the last
  // whole one.
  EXPECT_EQ(testing_support::ReadFile(path), whole);
}

}  // namespace
