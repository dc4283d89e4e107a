/*
 * Feeds changes to a resource state collector and compares the text lines of the scrapes that
 * follow. The collector keeps a table of resources with their kind and failure state; a scrape
 * derives the managed and failing gauges from it, while the totals grow with the updates
 * themselves. Most tests therefore go change, scrape, compare, and some scrape first because
 * earlier values can remain. In the live feed mode the start time is fixed instead of being the
 * scrape time, gauges of emptied kinds fall to zero, and unused kinds retire as graphs pass.
 */
#include "metrics/resource_state_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/sample_data.h"
#include "prom/registry.h"
#include "prom/text_format.h"

namespace metrics {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// A scrape as the service does it: the client registry holds the collector.
class Scraper {
 public:
  // Shares ownership, so a collector handed over as a temporary lives as long as the scraper,
  // while a test that keeps its own pointer can change it between scrapes.
  explicit Scraper(std::shared_ptr<ResourceStateCollector> collector) : collector_(std::move(collector)) {}

  // Builds a new registry for each call, so whatever carries over from one scrape to the next is
  // kept by the collector. Returns the lines without their line ends.
  std::vector<std::string> Lines() {
    prom::Registry registry;
    registry.Register(*collector_);
    prom::GatherResult result = registry.Gather();
    EXPECT_TRUE(result.errors.empty());
    std::string text;
    for (const prom::MetricFamily& family : result.families) prom::AppendTextFamily(text, family);
    // The loop below takes only what stands before a line end, so a last line without one would be
    // dropped unnoticed.
    EXPECT_TRUE(text.ends_with('\n'));
    std::vector<std::string> lines;
    // For `a\nb\n` it cuts out 0 to 1 and 2 to 3, then finds no further line end from position 4
    // and stops.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

 private:
  std::shared_ptr<ResourceStateCollector> collector_;
};

// Three families of four lines each stand before this one, then its own HELP and TYPE lines: 3 * 4
// + 2 = 14.
constexpr int kTimeLine = 14;  // index of the graph start time's series line

// Families are sorted by name and series by their labels. The table behind it holds one Deployment
// with a hard failure and two Pods with soft ones. The entry at kTimeLine is a placeholder and not
// a line of the output.
const std::vector<std::string> kFirstScrape = {
    "# HELP zelq_checkapply_total Number of CheckApply that have run.",
    "# TYPE zelq_checkapply_total counter",
    "zelq_checkapply_total{apply=\"false\",errorful=\"false\",eventful=\"true\",kind=\"Deployment\"} 1",
    "zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"Pod\"} 4",
    "# HELP zelq_failures Number of failing resources.",
    "# TYPE zelq_failures gauge",
    "zelq_failures{failure=\"hard\",kind=\"Deployment\"} 1",
    "zelq_failures{failure=\"soft\",kind=\"Pod\"} 2",
    "# HELP zelq_failures_total Total of failed resources.",
    "# TYPE zelq_failures_total counter",
    "zelq_failures_total{failure=\"hard\",kind=\"Deployment\"} 1",
    "zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 2",
    "# HELP zelq_graph_start_time_seconds Start time of the current graph since unix epoch in seconds.",
    "# TYPE zelq_graph_start_time_seconds gauge",
    "(time line, checked apart)",
    "# HELP zelq_resources Number of managed resources.",
    "# TYPE zelq_resources gauge",
    "zelq_resources{kind=\"Deployment\"} 1",
    "zelq_resources{kind=\"Pod\"} 2",
};

// Seconds since the epoch with their fraction, the same unit as the graph start gauge, so both can
// be compared directly.
double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The scrape time written on the time line, after checking the line's form.
double ScrapeTime(const std::string& line) {
  // A line of another form fails the check and gives 0, which also falls below the bounds of the
  // callers, instead of making stod throw on an empty text.
  std::smatch match;
  EXPECT_TRUE(std::regex_match(line, match, std::regex(R"(zelq_graph_start_time_seconds (\d\.\d+e\+09))"))) << line;
  return match.empty() ? 0 : std::stod(match[1]);
}

// Takes the lines by value because it overwrites the time line with the placeholder, after which
// the whole list can be compared at once.
void ExpectFirstScrape(std::vector<std::string> lines, double not_before, double not_after) {
  // Guards the index below; on a wrong count it leaves this function but not the test that called
  // it.
  ASSERT_EQ(lines.size(), kFirstScrape.size());
  double time = ScrapeTime(lines[kTimeLine]);
  // A millisecond of slack on either side keeps a rounding of the value from failing the test.
  EXPECT_GE(time, not_before - 1e-3);
  EXPECT_LE(time, not_after + 1e-3);
  lines[kTimeLine] = kFirstScrape[kTimeLine];
  EXPECT_EQ(lines, kFirstScrape);
}

TEST(ResourceStateCollectorTest, FirstAndSecondScrapeOfTheSampleData) {
  Scraper scraper(NewSampleCollector());
  double before = SecondsNow();
  std::vector<std::string> first = scraper.Lines();
  ExpectFirstScrape(first, before, SecondsNow());

  // A scrape must not count anything itself: the totals are the same the second time. Only the
  // start time may move, and never backwards, because this collector reports the time of the
  // scrape.
  std::vector<std::string> second = scraper.Lines();
  ExpectFirstScrape(second, before, SecondsNow());
  EXPECT_GE(ScrapeTime(second[kTimeLine]), ScrapeTime(first[kTimeLine]));
}

TEST(ResourceStateCollectorTest, ARegistryHoldingTheSampleCollectorShowsTheSampleData) {
  std::shared_ptr<ResourceStateCollector> collector = NewSampleCollector();
  prom::Registry registry;
  registry.Register(*collector);
  std::string text;
  for (const prom::MetricFamily& family : registry.Gather().families) prom::AppendTextFamily(text, family);
  EXPECT_THAT(text, ::testing::HasSubstr("zelq_resources{kind=\"Pod\"} 2\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\","
                                         "kind=\"Pod\"} 4\n"));
}

// Each case takes a new sample collector, scrapes it, changes it and scrapes twice more. The
// gauges follow the table, but the totals count reports: a state of 1 is a soft failure, 2 a hard
// one, 0 none.
TEST(ResourceStateCollectorTest, DerivedGaugesFollowTheStateTable) {
  struct Case {
    std::string name;
    std::function<void(ResourceStateCollector&)> change;
    std::vector<std::string> present;  // lines of the scrape after the change
    std::vector<std::string> absent;
  };
  // When resource1 recovers, the soft gauge of Pod falls from 2 to 1 while its total stays 2. When
  // it is reported as failing once more, the gauge stays 2 because the table has one row for it,
  // and the total rises to 3.
  const std::vector<Case> cases = {
      {"resource no longer failing",
       [](ResourceStateCollector& p) { EXPECT_FALSE(p.UpdateState("resource1", "Pod", 0)); },
       {"zelq_failures{failure=\"soft\",kind=\"Pod\"} 1", "zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 2",
        "zelq_resources{kind=\"Pod\"} 2"},
       {}},
      {"failing resource changes kind",
       [](ResourceStateCollector& p) { EXPECT_FALSE(p.UpdateState("resource2", "Pod", 2)); },
       {"zelq_resources{kind=\"Pod\"} 3", "zelq_failures{failure=\"hard\",kind=\"Pod\"} 1",
        "zelq_failures_total{failure=\"hard\",kind=\"Pod\"} 1",
        // No longer counted, so they keep the values of the scrape before.
        "zelq_resources{kind=\"Deployment\"} 1", "zelq_failures{failure=\"hard\",kind=\"Deployment\"} 1",
        "zelq_failures_total{failure=\"hard\",kind=\"Deployment\"} 1"},
       {}},
      {"state that is no failure",
       [](ResourceStateCollector& p) {
         // The call returns an error, yet resource4 is in the table afterwards: the managed Pods
         // go from 2 to 3 and the failure counts do not change.
         util::Error error = p.UpdateState("resource4", "Pod", 3);
         EXPECT_EQ(error.Text(), "state should be soft or hard failure");
       },
       {"zelq_resources{kind=\"Pod\"} 3", "zelq_failures{failure=\"soft\",kind=\"Pod\"} 2",
        "zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 2"},
       {"zelq_failures{failure=\"hard\",kind=\"Pod\"} 1"}},
      {"failure reported twice counts twice",
       [](ResourceStateCollector& p) { EXPECT_FALSE(p.UpdateState("resource1", "Pod", 1)); },
       {"zelq_failures{failure=\"soft\",kind=\"Pod\"} 2", "zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 3"},
       {}},
      {"managed count of a kind without resources",
       [](ResourceStateCollector& p) {
         // The table has no Service, so the scrape derives no count for that kind and the given 7
         // stands.
         p.UpdateManagedResources("Service", 7);
         p.UpdateManagedResources("Pod", 9);  // overwritten by the table count at the scrape
       },
       {"zelq_resources{kind=\"Service\"} 7", "zelq_resources{kind=\"Pod\"} 2"},
       {}},
      {"check-and-apply of a new kind",
       [](ResourceStateCollector& p) { p.UpdateCheckApplyTotal("Service", false, false, false); },
       {"zelq_checkapply_total{apply=\"false\",errorful=\"false\",eventful=\"false\",kind=\"Service\"} 1"},
       {"zelq_resources{kind=\"Service\"} 0"}},
  };
  for (const Case& c : cases) {
    // Names the case in the failures reported from here on, also those from inside its change
    // function.
    SCOPED_TRACE(c.name);
    std::shared_ptr<ResourceStateCollector> collector = NewSampleCollector();
    Scraper scraper(collector);
    // Gives the derived gauges their values before the change. Without it a kind that loses its
    // last resource would have no earlier value to keep, and the case of the changed kind would
    // fail.
    scraper.Lines();
    c.change(*collector);
    std::vector<std::string> after = scraper.Lines();
    EXPECT_THAT(after, IsSupersetOf(c.present));
    for (const std::string& line : c.absent) EXPECT_THAT(after, Not(Contains(line)));
    EXPECT_THAT(scraper.Lines(), IsSupersetOf(c.present));  // and again at the next scrape
  }
}

TEST(ResourceStateCollectorTest, DescribesTheFiveFamiliesInOrder) {
  std::vector<std::string> names;
  // The order is the collector's own and not the alphabetical one of a scrape: here
  // `zelq_failures_total` comes before `zelq_failures`.
  NewZelqCollect()->Describe([&names](const prom::Desc& desc) { names.push_back(desc.name()); });
  EXPECT_EQ(names, (std::vector<std::string>{"zelq_checkapply_total", "zelq_graph_start_time_seconds", "zelq_resources",
                                             "zelq_failures_total", "zelq_failures"}));
}

TEST(ResourceStateCollectorTest, NewCollectorReportsOnlyTheGraphStartTime) {
  std::vector<std::string> lines = Scraper(NewZelqCollect()).Lines();
  // One HELP, one TYPE and one series line; the four families without series leave no header lines
  // either.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "# TYPE zelq_graph_start_time_seconds gauge");
}

TEST(ResourceStateCollectorTest, UpdatesAndScrapesMayRunInParallel) {
  std::shared_ptr<ResourceStateCollector> collector = NewZelqCollect();
  Scraper scraper(collector);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    // Takes `t` by value because the loop goes on changing it while the thread runs. The collector
    // can be taken by reference, as the threads are joined before it goes.
    threads.emplace_back([&collector, t] {
      for (int i = 0; i < 2000; i++) {
        // Each thread uses 100 names, so 3 * 100 = 300 resources remain. A name always gets the
        // same state, since `i % 100` is even exactly when `i` is: half are soft and half hard,
        // 150 each. Every update is a failure and counts, so the hard total is 3 * 1000 = 3000.
        EXPECT_FALSE(collector->UpdateState("r" + std::to_string(t) + "-" + std::to_string(i % 100), "K", 1 + i % 2));
        // Only thread 0 sets the last flag, errorful. The other two add 2 * 2000 = 4000 to the
        // series where it is false.
        collector->UpdateCheckApplyTotal("K", true, true, t == 0);
      }
    });
  }
  // Scrapes while the threads write, checking only that the gather has no errors; exact numbers
  // are compared after the join, when nothing moves any more.
  for (int i = 0; i < 50; i++) scraper.Lines();
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(
      scraper.Lines(),
      IsSupersetOf({"zelq_resources{kind=\"K\"} 300", "zelq_failures{failure=\"hard\",kind=\"K\"} 150",
                    "zelq_failures{failure=\"soft\",kind=\"K\"} 150",
                    "zelq_failures_total{failure=\"hard\",kind=\"K\"} 3000",
                    "zelq_checkapply_total{apply=\"true\",errorful=\"false\",eventful=\"true\",kind=\"K\"} 4000"}));
}

TEST(LiveFeedCollectorTest, StartsEmptyAndShowsTheGraphStartItIsGiven) {
  double before = SecondsNow();
  std::shared_ptr<ResourceStateCollector> collector = NewSampleCollector();
  // Taken before StartLiveFeed(), so the start time shown has to be that of the creation and not
  // of the switch to the live feed.
  double created = SecondsNow();
  collector->StartLiveFeed();
  Scraper scraper(collector);

  std::vector<std::string> first = scraper.Lines();
  // Three lines are just the start time family, so the switch has emptied the sample data.
  ASSERT_EQ(first.size(), 3u);
  double start = ScrapeTime(first[2]);
  EXPECT_GE(start, before - 1e-3);
  EXPECT_LE(start, created + 1e-3);
  // Long enough for a start time taken at the scrape to differ, so that equal lines mean a fixed
  // value.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(scraper.Lines(), first);  // not the moment of the scrape

  // 1765900000.25 is printed with an exponent of nine, the quarter second intact:
  // 1.76590000025e+09.
  collector->StartGraph(1765900000.25);
  EXPECT_THAT(scraper.Lines(), Contains("zelq_graph_start_time_seconds 1.76590000025e+09"));
  collector->Clear();  // still a live feed's collector: back to its creation
  EXPECT_EQ(scraper.Lines(), first);
}

TEST(LiveFeedCollectorTest, DerivedGaugesOfEveryKindTheTableHeldFollowIt) {
  std::shared_ptr<ResourceStateCollector> collector = NewZelqCollect();
  collector->StartLiveFeed();
  Scraper scraper(collector);
  // One soft failure makes both failure gauges of its kind appear, the hard one with 0.
  EXPECT_FALSE(collector->UpdateState("resource1", "Pod", 1));
  EXPECT_FALSE(collector->UpdateState("resource2", "Deployment", 2));
  // Service gets a managed count only and never enters the table, so the zeroing below must not
  // touch it.
  collector->UpdateManagedResources("Service", 7);
  EXPECT_THAT(scraper.Lines(),
              IsSupersetOf({"zelq_resources{kind=\"Pod\"} 1", "zelq_failures{failure=\"hard\",kind=\"Pod\"} 0",
                            "zelq_failures{failure=\"soft\",kind=\"Pod\"} 1"}));

  // The failing resource changes kind, then the other one goes.
  EXPECT_FALSE(collector->UpdateState("resource2", "Pod", 2));
  // Pod now holds just resource2 with a hard failure, so its soft gauge falls to 0. Deployment has
  // no resource left and shows 0, where a collector outside the live feed would keep the last
  // value.
  collector->RemoveResource("resource1");
  const std::vector<std::string> expected = {
      "zelq_resources{kind=\"Pod\"} 1", "zelq_failures{failure=\"soft\",kind=\"Pod\"} 0",
      "zelq_failures{failure=\"hard\",kind=\"Pod\"} 1", "zelq_resources{kind=\"Deployment\"} 0",
      "zelq_failures{failure=\"hard\",kind=\"Deployment\"} 0",
      // Counted failures stay, and a kind the table never held keeps its managed count.
      "zelq_failures_total{failure=\"hard\",kind=\"Deployment\"} 1", "zelq_resources{kind=\"Service\"} 7"};
  EXPECT_THAT(scraper.Lines(), IsSupersetOf(expected));
  EXPECT_THAT(scraper.Lines(), Not(Contains("zelq_failures{failure=\"soft\",kind=\"Service\"} 0")));
}

TEST(LiveFeedCollectorTest, EveryKeptChangeMovesTheVersionAndAScrapeDoesNot) {
  std::shared_ptr<ResourceStateCollector> collector = NewZelqCollect();
  Scraper scraper(collector);
  // The changes run in this order on one collector, so "remove" finds the resource that "state"
  // has put in.
  const std::vector<std::pair<std::string, std::function<void(ResourceStateCollector&)>>> changes = {
      {"check-and-apply", [](ResourceStateCollector& p) { p.UpdateCheckApplyTotal("Pod", true, true, true, 3); }},
      {"managed", [](ResourceStateCollector& p) { p.UpdateManagedResources("Pod", 3); }},
      {"state", [](ResourceStateCollector& p) { EXPECT_FALSE(p.UpdateState("a", "Pod", 1)); }},
      {"remove", [](ResourceStateCollector& p) { p.RemoveResource("a"); }},
      {"graph", [](ResourceStateCollector& p) { p.StartGraph(5); }},
      {"live feed", [](ResourceStateCollector& p) { p.StartLiveFeed(); }},
      {"clear", [](ResourceStateCollector& p) { p.Clear(); }},
  };
  for (const auto& [name, change] : changes) {
    uint64_t before = collector->Version();
    change(*collector);
    // Asks only for a greater number, so a change may move the version by more than one. This
    // holds for Clear() too: it must not set the version back.
    EXPECT_GT(collector->Version(), before) << name;
    // Read again after the change, because the scrape is compared with this value and not with the
    // one before the change.
    uint64_t changed = collector->Version();
    scraper.Lines();
    EXPECT_EQ(collector->Version(), changed) << name;
  }
}

// A restart restores kinds without saying when they were last sent: they count as sent in the graph
// under way, so they retire only after the next whole graph without a line.
TEST(LiveFeedCollectorTest, RestoredKindsRetireAfterTheNextWholeGraphWithoutALine) {
  std::shared_ptr<ResourceStateCollector> before = NewZelqCollect();
  before->StartLiveFeed();
  before->StartGraph(1);
  // Junk is sent in graph 1 and not again, while Pod gets a line in a later graph; that makes the
  // one retire and the other stay.
  before->UpdateManagedResources("Junk", 3);
  EXPECT_FALSE(before->UpdateState("a", "Pod", 1));
  before->StartGraph(2);  // both sent in the graph that ended here: neither retires

  std::shared_ptr<ResourceStateCollector> after = NewZelqCollect();
  // Has to come before the restore, since switching to the live feed empties the collector.
  after->StartLiveFeed();
  ResourceStateCollector::Restorer restorer(*after);
  // Writes the state of the old collector through the restorer into the new one, which stands for
  // the process after a restart.
  before->SaveTo(restorer);
  Scraper scraper(after);
  EXPECT_THAT(scraper.Lines(), IsSupersetOf({"zelq_resources{kind=\"Junk\"} 3", "zelq_resources{kind=\"Pod\"} 0"}));

  // Ends the graph under way at the restore. Both kinds count as sent in it, so neither retires
  // and the lookup below still finds two.
  after->StartGraph(3);
  // The only line of graph 3, and it is for Pod.
  EXPECT_FALSE(after->UpdateState("b", "Pod", 0));
  EXPECT_EQ(after->Lookup("b", "Junk").kinds, 2);
  // Graph 3 is now a whole graph without a line for Junk, so that kind retires and one is left.
  after->StartGraph(4);
  EXPECT_EQ(after->Lookup("b", "Junk").kinds, 1);
  std::vector<std::string> lines = scraper.Lines();
  // A retired kind has to vanish from every family, not just from the managed counts.
  for (const std::string& line : lines) EXPECT_EQ(line.find("Junk"), std::string::npos) << line;
  // Pod stays, and its failure total of 1 from before the restart is still there; its resource
  // count is 0 because graph 4 has had no line yet.
  EXPECT_THAT(lines,
              IsSupersetOf({"zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 1", "zelq_resources{kind=\"Pod\"} 0"}));
}

}  // namespace
}  // namespace metrics
