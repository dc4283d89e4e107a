#include "live/state_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live/feed.h"
#include "scrape_text.h"
#include "support/log_capture.h"
#include "support/service.h"

namespace live {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing_support::ReadFile;

void Feed(metrics::Prometheus& collector, const std::string& body) {
  Feed::BatchResult result = live::Feed(collector, Limits{}).ApplyBatch(body);
  ASSERT_THAT(result.errors, ::testing::IsEmpty());
}

// A collector with some of everything it keeps: counters, a managed gauge, failing and removed
// resources, awkward names, and an engine's graph start.
void FillSomeOfEverything(metrics::Prometheus& collector) {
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

class StateFileTest : public ::testing::Test {
 protected:
  StateFileTest() { collector_.StartLiveFeed(); }

  testing_support::TempDir dir_;
  std::string path_ = (dir_.path() / "state.json").string();
  metrics::Prometheus collector_;
};

TEST_F(StateFileTest, ARestartReportsWhatWasReportedBefore) {
  FillSomeOfEverything(collector_);
  const std::vector<std::string> before = ScrapeLines(collector_);
  ASSERT_FALSE(StateFile(path_).SaveIfChanged(collector_));

  metrics::Prometheus restarted;
  restarted.StartLiveFeed();
  StateFile(path_).Load(restarted);
  EXPECT_EQ(ScrapeLines(restarted), before);

  // The counters go on from there, and the table is whole: a removed kind is still shown as 0.
  Feed(restarted, R"({"type":"state","name":"web-1","kind":"Pod","state":"soft"})");
  EXPECT_THAT(
      ScrapeLines(restarted),
      ::testing::IsSupersetOf({R"(zelq_failures_total{failure="soft",kind="Pod"} 2)", R"(zelq_resources{kind="Pod"} 3)",
                               R"(zelq_resources{kind="Job"} 0)", R"(zelq_failures{failure="hard",kind="Job"} 0)"}));
}

TEST_F(StateFileTest, ADamagedFileIsMovedAsideAndTheCollectorStartsEmpty) {
  FillSomeOfEverything(collector_);
  ASSERT_FALSE(StateFile(path_).SaveIfChanged(collector_));
  const std::string whole = ReadFile(path_);
  const std::string last_line_cut = whole.substr(0, whole.rfind('{'));
  const std::string header = whole.substr(0, whole.find('\n') + 1);

  struct Case {
    std::string name;
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not JSON", "garbage\n", "line 1: not the header of a state file of version 1"},
      {"empty", "", "cut off: the end line is missing"},
      {"cut off", last_line_cut, "cut off: the end line is missing"},
      {"cut inside a line", whole.substr(0, whole.size() / 2), "line 4: no line end"},
      {"a line lost", header + whole.substr(whole.find('\n', header.size()) + 1), "the line count does not fit"},
      {"unknown record", header + "{\"resource\":\"a\",\"kind\":\"Pod\",\"state\":\"soft\"}\n{\"end\":1}\n",
       "line 2: not a state record"},
      {"another version", "{\"zelq_state\":2,\"graph_start\":1}\n{\"end\":0}\n", "line 1: not the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_ + ".corrupt");
    dir_.Write("state.json", c.content);
    testing_support::LogCapture log;
    metrics::Prometheus restarted;
    restarted.StartLiveFeed();
    StateFile(path_).Load(restarted);

    EXPECT_EQ(ScrapeLines(restarted).size(), 3u);  // only the graph start
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(ReadFile(path_ + ".corrupt"), c.content);
    EXPECT_THAT(log.Lines(), HasSubstr("error: the state file " + path_ + " is damaged: "));
    EXPECT_THAT(log.Lines(), HasSubstr(c.reason));
    EXPECT_THAT(log.Lines(), HasSubstr("; moved aside to " + path_ + ".corrupt, starting empty"));
  }
}

TEST_F(StateFileTest, WritesOnlyWhenTheCollectorChanged) {
  StateFile file(path_);
  file.Load(collector_);  // no file yet
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  EXPECT_FALSE(std::filesystem::exists(path_));

  Feed(collector_, R"({"type":"managed","kind":"Pod","count":1})");
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  ASSERT_TRUE(std::filesystem::exists(path_));
  std::filesystem::remove(path_);
  ScrapeLines(collector_);  // a scrape is no change
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  EXPECT_FALSE(std::filesystem::exists(path_));

  Feed(collector_, R"({"type":"remove","name":"nothing"})");
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(StateFileTest, AFailedWriteKeepsThePreviousFileWhole) {
  StateFile file(path_);
  Feed(collector_, R"({"type":"managed","kind":"Pod","count":1})");
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  const std::string saved = ReadFile(path_);

  // The temporary file cannot be written, as on a full disk.
  std::filesystem::create_directory(path_ + ".tmp");
  Feed(collector_, R"({"type":"managed","kind":"Pod","count":2})");
  testing_support::LogCapture log;
  util::Error error = file.SaveIfChanged(collector_);
  EXPECT_EQ(error.Text(), "open " + path_ + ".tmp: is a directory");
  EXPECT_THAT(log.Lines(), HasSubstr("error: Failed to save the state file, the previous one stays: open "));
  EXPECT_EQ(ReadFile(path_), saved);

  // The next save tries again.
  std::filesystem::remove(path_ + ".tmp");
  ASSERT_FALSE(file.SaveIfChanged(collector_));
  metrics::Prometheus restarted;
  restarted.StartLiveFeed();
  StateFile(path_).Load(restarted);
  EXPECT_THAT(ScrapeLines(restarted), Contains(R"(zelq_resources{kind="Pod"} 2)"));
}

TEST_F(StateFileTest, SavesWhileRunningAndAtTheStop) {
  StateFile file(path_);
  file.Load(collector_);
  file.Start(collector_, std::chrono::milliseconds(5));
  Feed(collector_, R"({"type":"managed","kind":"Pod","count":1})");
  for (int i = 0; i < 2000 && !std::filesystem::exists(path_); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(ReadFile(path_), HasSubstr(R"({"resources":1,"kind":"Pod"})"));

  Feed(collector_, R"({"type":"managed","kind":"Pod","count":2})");
  ASSERT_FALSE(file.Stop());
  EXPECT_THAT(ReadFile(path_), HasSubstr(R"({"resources":2,"kind":"Pod"})"));
}

}  // namespace
}  // namespace live
