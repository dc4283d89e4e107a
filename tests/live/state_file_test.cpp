/*
 * Saves a collector to a state file and opens that file into a fresh collector, comparing the
 * scrapes before and after. Most tests follow one order: start the live feed, open the file, feed
 * some lines, then save with SaveIfChanged or with Start and Stop. The first line of the file says
 * whether it was written at a stop or while running, and that decides whether counters are
 * restored. The other tests put damaged files, links, FIFOs and folders at the paths involved, to
 * see what is moved aside, what fails, and what is left untouched.
 */
#include "live/state_file.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live/feed.h"
#include "live/state_format.h"
#include "scrape_text.h"
#include "selfstats/counters.h"
#include "support/log_capture.h"
#include "support/service.h"

namespace live {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using testing_support::ReadFile;

// The function shares its name with the class. Before "::" the compiler ignores functions, and the
// qualified live::Feed finds the class, so both lines in here mean the class while plain calls
// elsewhere reach this helper. A new Feed for each call is enough, since the table is kept in the
// collector.
void Feed(metrics::ResourceStateCollector& collector, const std::string& body) {
  Feed::BatchResult result = live::Feed(collector, Limits{}).ApplyBatch(body);
  ASSERT_THAT(result.errors, ::testing::IsEmpty());
}

// A collector with some of everything it keeps: counters, a managed gauge, failing and removed
// resources, awkward names, and an engine's graph start.
void FillSomeOfEverything(metrics::ResourceStateCollector& collector) {
  // The graph line comes first because it empties the table. The count is 2^53, the largest
  // accepted, and the quote, line end, backslash and accented letter test how names are written
  // and read back. Adding job-1 and removing it leaves a kind with a failure total but no
  // resources.
  Feed(collector,
       "{\"type\":\"graph\",\"start_time\":1765900000.25}\n"
       "{\"type\":\"checkapply\",\"kind\":\"Pod\",\"apply\":true,\"eventful\":false,\"errorful\":true,\"count\":"
       "9007199254740992}\n"
       "{\"type\":\"checkapply\",\"kind\":\"Dépl\\\"oy\",\"apply\":false,\"eventful\":true,\"errorful\":false}\n"
       "{\"type\":\"managed\",\"kind\":\"Service\",\"count\":7}\n"
       "{\"type\":\"state\",\"name\":\"web-1\",\"kind\":\"Pod\",\"state\":\"soft\"}\n"
       "{\"type\":\"state\",\"name\":\"web\\n2\\\\\",\"kind\":\"Pod\",\"state\":\"hard\"}\n"
       "{\"type\":\"state\",\"name\":\"job-1\",\"kind\":\"Job\",\"state\":\"hard\"}\n"
       "{\"type\":\"state\",\"name\":\"web-3\",\"kind\":\"Pod\",\"state\":\"ok\"}\n"
       "{\"type\":\"remove\",\"name\":\"job-1\"}\n");
}

// A counter's series, or its help or type.
bool IsCounter(const std::string& line) {
  // Looks anywhere in the line, not just at its start, so that the help and type lines, which name
  // the metric later on, match too.
  return line.find("zelq_checkapply_total") != std::string::npos ||
         line.find("zelq_failures_total") != std::string::npos;
}

// Keeps the order of the lines, since the results are compared as whole vectors.
std::vector<std::string> WithoutCounters(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (!IsCounter(line)) kept.push_back(line);
  }
  return kept;
}

class StateFileTest : public ::testing::Test {
 protected:
  // A fresh collector restored from the file, as at a restart.
  struct Restarted {
    // Held by pointer, so the collector keeps its address when a Restarted is moved. Declared
    // before the file, it is also destroyed after it.
    std::unique_ptr<metrics::ResourceStateCollector> collector = std::make_unique<metrics::ResourceStateCollector>();
    util::Result<std::unique_ptr<StateFile>> file = util::Error("not opened");
  };
  Restarted Restart(const std::string& path) const {
    Restarted restarted;
    // Started before Open, which is what fills the collector from the file.
    restarted.collector->StartLiveFeed();
    restarted.file = StateFile::Open(path, Limits{}, *restarted.collector);
    return restarted;
  }
  Restarted Restart() const { return Restart(path_); }

  // The file as a running service leaves it: saved by the periodic thread.
  void SaveWhileRunning(metrics::ResourceStateCollector& collector) {
    // SaveIfChanged is called directly and no thread is started. The file object then goes out of
    // scope without a Stop, which leaves the "running" mark in place and releases the lock, so
    // that Restart can open the same path.
    auto file = StateFile::Open(path_, Limits{}, collector);
    ASSERT_TRUE(file.ok()) << file.error.Text();
    FillSomeOfEverything(collector);
    ASSERT_FALSE(file.value->SaveIfChanged(collector));
  }

  testing_support::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::string path_ = (dir_.path() / "state.json").string();
};

// Counters come back only from a file written at a graceful stop, and only once: a crash after the
// restart must not bring them back again, since later values may have been scraped by then.
TEST_F(StateFileTest, CountersComeBackOnlyFromAStopAndOnlyOnce) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  std::vector<std::string> before;
  {
    auto file = StateFile::Open(path_, Limits{}, collector);
    ASSERT_TRUE(file.ok()) << file.error.Text();
    // With an hour between periodic saves, the file read below is the one written by Stop.
    file.value->Start(collector, std::chrono::hours(1));
    FillSomeOfEverything(collector);
    before = ScrapeLines(collector);
    ASSERT_FALSE(file.value->Stop());
  }
  EXPECT_TRUE(ReadFile(path_).starts_with("zelq_state 2 stopped "));

  {
    Restarted after_stop = Restart();
    ASSERT_TRUE(after_stop.file.ok()) << after_stop.file.error.Text();
    // The whole scrape is compared, counters included, since the file was written at a stop.
    EXPECT_EQ(ScrapeLines(*after_stop.collector), before);
    EXPECT_TRUE(ReadFile(path_).starts_with("zelq_state 2 running ")) << "the mark is cleared before serving";
    // The counters go on from there, and the table is whole: a removed kind is still shown as 0.
    Feed(*after_stop.collector, R"({"type":"state","name":"web-1","kind":"Pod","state":"soft"})");
    // web-1 was soft before, so its soft total goes from 1 to 2: a failing state sent again is
    // counted again. Pod stays at 3 because the name was already in the table.
    EXPECT_THAT(ScrapeLines(*after_stop.collector),
                IsSupersetOf({R"(zelq_failures_total{failure="soft",kind="Pod"} 2)", R"(zelq_resources{kind="Pod"} 3)",
                              R"(zelq_resources{kind="Job"} 0)", R"(zelq_failures{failure="hard",kind="Job"} 0)"}));
  }  // ended without a stop, as by kill -9

  // Opening the file has already rewritten its mark as "running", so this second restart finds no
  // counters to restore.
  Restarted after_crash = Restart();
  ASSERT_TRUE(after_crash.file.ok());
  std::vector<std::string> lines = ScrapeLines(*after_crash.collector);
  // The line fed after the first restart left web-1 soft, as it was, so the gauges still match the
  // first scrape whether or not that line was saved.
  EXPECT_EQ(WithoutCounters(lines), WithoutCounters(before));
  EXPECT_THAT(lines, Not(Contains(::testing::Truly(IsCounter))));
}

TEST_F(StateFileTest, AFileSavedWhileRunningGivesAllButTheCounters) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  SaveWhileRunning(collector);
  // Capturing starts after the save, so the log holds only what the restart says.
  testing_support::LogCapture log;
  Restarted restarted = Restart();
  ASSERT_TRUE(restarted.file.ok());
  EXPECT_EQ(ScrapeLines(*restarted.collector), WithoutCounters(ScrapeLines(collector)));
  EXPECT_THAT(log.Lines(), HasSubstr("saved while running: the counters start at 0"));
}

// Only a file that does not parse is moved aside, each time to a new name; the service starts empty.
TEST_F(StateFileTest, ADamagedFileIsMovedAsideUnderANewNameEachTime) {
  // Plain text, an empty file, and one whose first line looks right but whose contents do not
  // parse.
  const std::vector<std::string> damaged = {"garbage\n", "", "zelq_state 2 running 1\nk Pod\n"};
  const std::vector<std::string> names = {".corrupt", ".corrupt.1", ".corrupt.2"};
  for (size_t i = 0; i < damaged.size(); i++) {
    SCOPED_TRACE(i);
    dir_.Write("state.json", damaged[i]);
    testing_support::LogCapture log;
    Restarted restarted = Restart();
    ASSERT_TRUE(restarted.file.ok()) << restarted.file.error.Text();
    // The help, type and value lines of one metric.
    EXPECT_EQ(ScrapeLines(*restarted.collector).size(), 3u);  // only the graph start
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_THAT(log.Lines(), HasSubstr("error: The state file " + path_ + " is damaged: "));
    EXPECT_THAT(log.Lines(), HasSubstr("; moved aside to " + path_ + names[i] + ", starting empty"));
  }
  // Read only after the last round, to show that no later file took the place of an earlier one.
  for (size_t i = 0; i < damaged.size(); i++) EXPECT_EQ(ReadFile(path_ + names[i]), damaged[i]);
}

// Anything but a missing, whole or damaged file at the paths ends set-up, and nothing is moved.
TEST_F(StateFileTest, SetUpFailsWhenTheFileIsNotSafelyOurs) {
  // Serves twice: as the target of the symbolic link, which must not change, and as a plain file
  // standing where a folder would have to be made.
  const auto victim = dir_.Write("victim", "keep me");
  struct Case {
    std::string name;
    // Run inside the loop, after the paths are cleared, because most cases put something different
    // at the same path.
    std::function<std::string()> prepare;  // returns the state file's path
    std::string error;
  };
  const std::vector<Case> cases = {
      {"symbolic link at the path",
       [&] {
         std::filesystem::create_symlink(victim, path_);
         return path_;
       },
       ": a symbolic link (the file is left alone)"},
      {"FIFO at the path",
       [&] {
         ::mkfifo(path_.c_str(), 0600);
         return path_;
       },
       ": not a regular file (the file is left alone)"},
      {"folder at the path",
       [&] {
         std::filesystem::create_directory(path_);
         return path_;
       },
       ": not a regular file"},
      {"folder that cannot be made", [&] { return (dir_.path() / "victim" / "state.json").string(); },
       "cannot make the folder"},
      {"temporary file that cannot be made",
       [&] {
         // A folder cannot be removed as a file can, so clearing the temporary path fails. This
         // has to come out at set-up, not at the first periodic save.
         std::filesystem::create_directory(path_ + ".tmp");
         return path_;
       },
       "cannot be saved: remove " + path_ + ".tmp: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all takes away a symbolic link itself and does not follow it, so the victim survives
    // the clean-up.
    std::filesystem::remove_all(path_);
    std::filesystem::remove_all(path_ + ".tmp");
    std::string path = c.prepare();
    Restarted restarted = Restart(path);
    ASSERT_FALSE(restarted.file.ok());
    EXPECT_THAT(restarted.file.error.Text(), HasSubstr("live.state_file: "));
    EXPECT_THAT(restarted.file.error.Text(), HasSubstr(c.error));
    EXPECT_FALSE(std::filesystem::exists(path_ + ".corrupt"));
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST_F(StateFileTest, OneOwnerAtATimeAndAMissingFolderIsMade) {
  const std::string nested = (dir_.path() / "a" / "b" / "state.json").string();
  Restarted first = Restart(nested);
  ASSERT_TRUE(first.file.ok()) << first.file.error.Text();
  struct stat status {};
  ASSERT_EQ(::stat((dir_.path() / "a" / "b").c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: all for the owner, read and
  // enter for the group, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0750u);

  // The lock also holds between two opens in one process, which is what lets the test check it
  // without starting another.
  Restarted second = Restart(nested);
  ASSERT_FALSE(second.file.ok());
  EXPECT_EQ(second.file.error.Text(),
            "live.state_file: another process holds " + nested + ".lock and owns the state file");
  // Destroying the StateFile releases the lock; the first collector stays.
  first.file.value.reset();
  EXPECT_TRUE(Restart(nested).file.ok()) << "the lock goes with its owner";
}

// Whatever is at the temporary path is removed, never written through.
TEST_F(StateFileTest, SavesNeverWriteThroughTheTemporaryPath) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  auto file = StateFile::Open(path_, Limits{}, collector);
  ASSERT_TRUE(file.ok());
  const auto victim = dir_.Write("victim", "keep me");
  FillSomeOfEverything(collector);
  // Placed after Open, so it is the save itself that meets the link. Writing through it would
  // overwrite the victim.
  std::filesystem::create_symlink(victim, path_ + ".tmp");
  ASSERT_FALSE(file.value->SaveIfChanged(collector));
  // Without a change SaveIfChanged would write nothing, and the FIFO would never be met.
  Feed(collector, R"({"type":"managed","kind":"Pod","count":1})");
  // Making the FIFO works only on a free path, so this also shows that the save before it left no
  // link behind.
  ASSERT_EQ(::mkfifo((path_ + ".tmp").c_str(), 0600), 0);
  ASSERT_FALSE(file.value->SaveIfChanged(collector));  // would wait for ever on a FIFO
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

// A failing save keeps the previous file, is counted each time and logged once per change of
// condition; only changes are written.
TEST_F(StateFileTest, FailedSavesAreCountedAndLoggedOncePerChange) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  auto opened = StateFile::Open(path_, Limits{}, collector);
  ASSERT_TRUE(opened.ok());
  StateFile& file = *opened.value;
  ASSERT_FALSE(file.SaveIfChanged(collector));
  EXPECT_FALSE(std::filesystem::exists(path_)) << "nothing changed: nothing written";
  Feed(collector, R"({"type":"managed","kind":"Pod","count":1})");
  ASSERT_FALSE(file.SaveIfChanged(collector));
  const std::string saved = ReadFile(path_);

  testing_support::LogCapture log;
  // The count is shared by the whole process, so only the difference from here is checked.
  const uint64_t failures_before = selfstats::Total(selfstats::Event::kStateSaveFailure);
  // Sets or clears the obstacle, makes a change so that there is something to save, and returns
  // true when the save failed.
  auto fail = [&](bool failing) {
    if (failing) std::filesystem::create_directory(path_ + ".tmp");  // as on a full disk: the save fails
    if (!failing) std::filesystem::remove_all(path_ + ".tmp");
    // Removing a name that is not in the table changes no gauge, yet it counts as a change and
    // triggers a save.
    Feed(collector, R"({"type":"remove","name":"nothing"})");
    return static_cast<bool>(file.SaveIfChanged(collector));
  };
  EXPECT_TRUE(fail(true));
  EXPECT_TRUE(fail(true));
  EXPECT_EQ(ReadFile(path_), saved);
  EXPECT_FALSE(fail(false));
  // A second success in a row logs nothing: the expected log has a single line saying the file was
  // saved again.
  EXPECT_FALSE(fail(false));
  EXPECT_TRUE(fail(true));
  // All three failures are counted, though the first two share one log line. The third is logged
  // because a success came between.
  EXPECT_EQ(selfstats::Total(selfstats::Event::kStateSaveFailure), failures_before + 3);
  EXPECT_EQ(log.Lines(),
            "error: Failed to save the state file, the previous one stays (tried again at every interval, "
            "and not logged again until a save succeeds): remove " +
                path_ + ".tmp: is a directory\ninfo: Saved the state file " + path_ +
                " again\nerror: Failed to save the state file, the previous one stays (tried again at "
                "every interval, and not logged again until a save succeeds): remove " +
                path_ + ".tmp: is a directory\n");
}

TEST_F(StateFileTest, SavesWhileRunningAndALastSaveThatFailsIsAnError) {
  metrics::ResourceStateCollector collector;
  collector.StartLiveFeed();
  auto file = StateFile::Open(path_, Limits{}, collector);
  ASSERT_TRUE(file.ok());
  file.value->Start(collector, std::chrono::milliseconds(5));
  Feed(collector, R"({"type":"managed","kind":"Pod","count":1})");
  // Waits at most 2000 * 5 ms, or 10 seconds, and goes on as soon as the first periodic save
  // appears.
  for (int i = 0; i < 2000 && !std::filesystem::exists(path_); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(ReadFile(path_), HasSubstr("zelq_state 2 running "));

  // Nothing has changed since the periodic save, so the thread has no reason to write and fail.
  // Stop saves all the same, and its failure is the only one in the log.
  std::filesystem::create_directory(path_ + ".tmp");
  testing_support::LogCapture log;
  util::Error error = file.value->Stop();
  EXPECT_EQ(error.Text(), "live.state_file: the last save failed: remove " + path_ + ".tmp: is a directory");
  EXPECT_EQ(log.Lines(),
            "error: The last save of the state file at the stop failed, the previous one stays; exiting "
            "with status 1: remove " +
                path_ + ".tmp: is a directory\n");
  // Since the mark still says "running", a start from this file would restore everything but the
  // counters.
  EXPECT_THAT(ReadFile(path_), HasSubstr("zelq_state 2 running ")) << "the previous file stays";
}

}  // namespace
}  // namespace live
