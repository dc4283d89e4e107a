/*
 * Checks the file helpers against real descriptors, asking the kernel whether each one is open
 * instead of relying on what the owner object says.
 */
#include "util/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "support/service.h"

namespace util {
namespace {

// F_GETFD fails for a closed number. The answer holds only while no other open has reused that
// number.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(FileExistsTest, AsksForTheStatus) {
  testing_support::TempDir dir;
  EXPECT_TRUE(FileExists(dir.Write("f", "").string()));
  EXPECT_TRUE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists((dir.path() / "missing").string()));
  EXPECT_FALSE(FileExists(""));
}

TEST(OpenFileTest, OpensCloseOnExecOrNamesTheFailure) {
  testing_support::TempDir dir;
  Result<UniqueFd> opened = OpenFile(dir.Write("f", "x").string(), O_RDONLY);
  ASSERT_TRUE(opened.ok());
  // The caller passed only O_RDONLY, so the flag must come from OpenFile.
  EXPECT_EQ(::fcntl(opened.value.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  const std::string missing = (dir.path() / "missing").string();
  Result<UniqueFd> failed = OpenFile(missing, O_RDONLY);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error.Text(), "open " + missing + ": no such file or directory");
}

TEST(UniqueFdTest, ClosesExactlyOnceWhateverPathTheDescriptorTakes) {
  // Duplicates of standard error can be closed freely without closing the original.
  int first = ::dup(STDERR_FILENO);
  int second = ::dup(STDERR_FILENO);
  {
    UniqueFd owner(first);
    UniqueFd moved = std::move(owner);
    EXPECT_EQ(owner.get(), -1);
    moved.reset(second);  // closes the first
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
  }
  EXPECT_FALSE(IsOpen(second));

  int kept = ::dup(STDERR_FILENO);
  {
    UniqueFd owner(kept);
    // After release the owner's destructor must leave the descriptor open.
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

}  // namespace
}  // namespace util
