/*
 * Feeds JSON lines to a Feed and checks the effect through the text scrape of the collector behind
 * it, or through the collector's version number when the point is that nothing changed. Lines go
 * in by three routes: ApplyLine takes one, ApplyBatch applies a whole body or none of it, and
 * ApplyLines applies each good line of a run whatever its neighbours do. Limits on resources and
 * kinds are tested on each route, along with the exact error texts. State lives in the collector,
 * so lines applied early in a test decide what later ones may add. Two tests use threads, to check
 * that the limit holds and that no reader sees half a batch.
 */
#include "live/feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "scrape_text.h"

namespace live {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The collector outlives every Feed in the tests that use it, because a member is destroyed only
// after the test body's locals are gone.
class FeedTest : public ::testing::Test {
 protected:
  // The live feed is started before any test body runs, so a test can build its Feed and apply
  // lines straight away.
  FeedTest() { collector_.StartLiveFeed(); }

  // ApplyLine returns an error that tests true when the line was refused. The ASSERT leaves only
  // this helper, so a refused line fails the test but the rest of its body still runs. The line
  // number 1 matters only in error text.
  void Apply(Feed& feed, const std::string& line) { ASSERT_FALSE(feed.ApplyLine(line, 1)) << line; }

  metrics::ResourceStateCollector collector_;
};

TEST_F(FeedTest, EachTypeOfLineChangesWhatIsScraped) {
  Feed feed(collector_, Limits{});
  // A checkapply line without a count adds 1, so this one and the next, with its count of 41, make
  // the 42 expected below.
  Apply(feed, R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":false,"errorful":true})");
  Apply(feed, R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":false,"errorful":true,"count":41})");
  Apply(feed, R"({"type":"managed","kind":"Service","count":5})");
  Apply(feed, R"({"type":"state","name":"web-1","kind":"Pod","state":"soft"})");
  // The state may be a number or a word: 2 lands in the same "hard" series as the word does for
  // web-3.
  Apply(feed, R"({"type":"state","name":"web-2","kind":"Pod","state":2})");
  Apply(feed, R"({"type":"state","name":"web-3","kind":"Pod","state":"hard"})");
  Apply(feed, R"({"type":"state","name":"web-4","kind":"Pod","state":"ok"})");
  // Removal takes web-3 out of the gauges but not out of the counter: of four Pods three remain,
  // one of them hard, while the hard total stays at 2.
  Apply(feed, R"({"type":"remove","name":"web-3"})");
  EXPECT_THAT(
      ScrapeLines(collector_),
      IsSupersetOf({R"(zelq_checkapply_total{apply="true",errorful="true",eventful="false",kind="Pod"} 42)",
                    R"(zelq_resources{kind="Service"} 5)", R"(zelq_resources{kind="Pod"} 3)",
                    R"(zelq_failures{failure="soft",kind="Pod"} 1)", R"(zelq_failures{failure="hard",kind="Pod"} 1)",
                    R"(zelq_failures_total{failure="hard",kind="Pod"} 2)",
                    R"(zelq_failures_total{failure="soft",kind="Pod"} 1)"}));

  // A graph line empties the table. The gauges of known kinds drop to 0 instead of vanishing, and
  // the failure totals carry on. The quarter second checks that the start time keeps its fraction
  // in the scrape.
  Apply(feed, R"({"type":"graph","start_time":1765900000.25})");
  EXPECT_THAT(
      ScrapeLines(collector_),
      IsSupersetOf({"zelq_graph_start_time_seconds 1.76590000025e+09", R"(zelq_resources{kind="Pod"} 0)",
                    R"(zelq_failures{failure="soft",kind="Pod"} 0)", R"(zelq_failures{failure="hard",kind="Pod"} 0)",
                    R"(zelq_failures_total{failure="hard",kind="Pod"} 2)"}));
}

TEST_F(FeedTest, ALineAsLongAsAllowedIsApplied) {
  Feed feed(collector_, Limits{});
  std::string line = R"({"type":"state","name":"web-1","kind":"Pod","state":1)";
  // The padding goes between the last value and the closing brace, where JSON allows spaces, so
  // only the length is unusual. The 1 taken off leaves room for the brace, which brings the line
  // to exactly kMaxLineBytes.
  line += std::string(Feed::kMaxLineBytes - line.size() - 1, ' ') + "}";
  ASSERT_EQ(line.size(), Feed::kMaxLineBytes);
  Apply(feed, line);
  EXPECT_THAT(ScrapeLines(collector_), Contains(R"(zelq_failures{failure="soft",kind="Pod"} 1)"));
}

TEST_F(FeedTest, ABadLineGetsItsErrorAndChangesNothing) {
  // Two resources of one kind and three kinds in all: both limits reached.
  Feed feed(collector_, Limits{.max_resources = 2, .max_kinds = 3});
  Apply(feed, R"({"type":"state","name":"a","kind":"Pod","state":0})");
  Apply(feed, R"({"type":"state","name":"b","kind":"Pod","state":0})");
  // A kind takes a place under max_kinds whichever type of line brings it: Pod came with a state,
  // Job comes with a managed count and Svc with a checkapply.
  Apply(feed, R"({"type":"managed","kind":"Job","count":1})");
  Apply(feed, R"({"type":"checkapply","kind":"Svc","apply":true,"eventful":true,"errorful":true})");

  // One byte over the 256 that a kind may have.
  const std::string kind_257(257, 'k');
  // Valid JSON apart from its length: the spaces alone use up the whole allowance, so the text
  // around them puts it over.
  const std::string overlong = R"({"type":"remove","name":"a")" + std::string(Feed::kMaxLineBytes, ' ') + "}";
  // Left open after the comma, so that each case supplies its own errorful field, an optional
  // count and the closing brace.
  const std::string checkapply = R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":true,)";
  struct Case {
    std::string line;
    std::string error;  // after "line 7: "
  };
  // Byte positions in the errors count from 1, and input that ends early is reported one past its
  // end: the cut-off remove line has 17 bytes and fails at byte 18, the empty line at byte 1.
  // Counts stop at 9007199254740992, which is 2^53, since a double cannot hold 2^53 + 1. A count
  // of 2^64 - 1 still gets the range message, while 2^64 gets the one for values that are not
  // integers.
  const std::vector<Case> cases = {
      // Whole lines
      {overlong, "longer than 65536 bytes"},
      {"{\"type\":\"remove\",\"name\":\"\xff\"}", "not valid UTF-8"},
      {"{\"type\":\"remove\",\"name\":\"\xed\xa0\x80\"}", "not valid UTF-8"},  // a surrogate
      {R"({"type":"remove","name":"\ud800"})", "not valid JSON (at byte 32)"},     // an escaped one
      {R"({"type":"remove",)", "not valid JSON (at byte 18)"},
      {R"({"type":"remove","name":"a"} {})", "not valid JSON (at byte 30)"},
      {"", "not valid JSON (at byte 1)"},
      {R"(["type","remove"])", "not a JSON object"},
      {R"("remove")", "not a JSON object"},
      {R"({"type":"remove","name":"a","name":"b"})", R"(field "name" given twice)"},
      // The type
      {R"({"name":"a"})", "type: missing"},
      {R"({"type":"delete","name":"a"})", R"(type: must be "checkapply", "managed", "state", "remove" or "graph")"},
      {R"({"type":["remove"],"name":"a"})", R"(type: must be "checkapply", "managed", "state", "remove" or "graph")"},
      {R"({"type":"remove","name":"a","color":"red"})", R"(unknown field "color" for type "remove")"},
      {R"({"type":"remove","name":"a","kind":"Pod"})", R"(unknown field "kind" for type "remove")"},
      {R"({"type":"remove","name":"a","x\ny":1})", R"(unknown field "x\ny" for type "remove")"},
      // checkapply
      {R"({"type":"checkapply","apply":true,"eventful":true,"errorful":true})", "kind: missing"},
      {R"({"type":"checkapply","kind":"Pod","eventful":true,"errorful":true})", "apply: missing"},
      {R"({"type":"checkapply","kind":"Pod","apply":true,"errorful":true})", "eventful: missing"},
      {R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":true})", "errorful: missing"},
      {checkapply + R"("errorful":"yes"})", "errorful: must be true or false"},
      {checkapply + R"("errorful":1})", "errorful: must be true or false"},
      {checkapply + R"("errorful":true,"count":0})", "count: must be an integer >= 1"},
      {checkapply + R"("errorful":true,"count":2.5})", "count: must be an integer >= 1"},
      {checkapply + R"("errorful":true,"count":"2"})", "count: must be an integer >= 1"},
      {checkapply + R"("errorful":true,"count":9007199254740993})",
       "count: must be an integer from 1 to 9007199254740992"},
      {checkapply + R"("errorful":true,"count":18446744073709551616})", "count: must be an integer >= 1"},
      {checkapply + R"("errorful":true,"count":18446744073709551615})",
       "count: must be an integer from 1 to 9007199254740992"},
      // managed
      {R"({"type":"managed","count":1})", "kind: missing"},
      {R"({"type":"managed","kind":"Pod"})", "count: missing"},
      {R"({"type":"managed","kind":"Pod","count":-1})", "count: must be an integer >= 0"},
      {R"({"type":"managed","kind":"Pod","count":9223372036854775807})",
       "count: must be an integer from 0 to 9007199254740992"},
      {R"({"type":"managed","kind":"","count":1})", "kind: must be a string of 1 to 256 bytes of UTF-8"},
      {R"({"type":"managed","kind":")" + kind_257 + R"(","count":1})",
       "kind: must be a string of 1 to 256 bytes of UTF-8"},
      {R"({"type":"managed","kind":7,"count":1})", "kind: must be a string of 1 to 256 bytes of UTF-8"},
      // state
      {R"({"type":"state","kind":"Pod","state":1})", "name: missing"},
      {R"({"type":"state","name":"a","state":1})", "kind: missing"},
      {R"({"type":"state","name":"a","kind":"Pod"})", "state: missing"},
      {R"({"type":"state","name":{"id":"a"},"kind":"Pod","state":1})",
       "name: must be a string of 1 to 256 bytes of UTF-8"},
      {R"({"type":"state","name":"a","kind":"Pod","state":"failing"})", R"(state: must be "ok", "soft" or "hard")"},
      {R"({"type":"state","name":"a","kind":"Pod","state":3})", R"(state: must be "ok", "soft" or "hard")"},
      {R"({"type":"state","name":"a","kind":"Pod","state":1.0})", R"(state: must be "ok", "soft" or "hard")"},
      // remove
      {R"({"type":"remove"})", "name: missing"},
      {R"({"type":"remove","name":null})", "name: must be a string of 1 to 256 bytes of UTF-8"},
      // graph
      {R"({"type":"graph"})", "start_time: missing"},
      {R"({"type":"graph","start_time":"now"})", "start_time: must be a number >= 0"},
      {R"({"type":"graph","start_time":-1})", "start_time: must be a number >= 0"},
      // The limits
      {R"({"type":"state","name":"c","kind":"Pod","state":0})", "name: max_resources (2) reached"},
      {R"({"type":"state","name":"a","kind":"Node","state":0})", "kind: max_kinds (3) reached"},
      {R"({"type":"managed","kind":"Node","count":1})", "kind: max_kinds (3) reached"},
      {R"({"type":"checkapply","kind":"Node","apply":true,"eventful":true,"errorful":true})",
       "kind: max_kinds (3) reached"},
  };
  // Both the scrape and the version are taken after the set-up lines, so any trace of a refused
  // line shows up as a difference.
  const std::vector<std::string> before = ScrapeLines(collector_);
  // The version catches changes that a scrape would not show.
  const uint64_t version = collector_.Version();
  for (const Case& c : cases) {
    // Cut to 100 bytes because one of the lines is longer than 65536.
    SCOPED_TRACE(c.line.substr(0, 100));
    // The 7 is simply the number passed in; it comes back as the prefix of the error, which shows
    // that the caller does the numbering.
    EXPECT_EQ(feed.ApplyLine(c.line, 7).Text(), "line 7: " + c.error);
  }
  EXPECT_EQ(collector_.Version(), version);
  EXPECT_EQ(ScrapeLines(collector_), before);

  // At the limits, what adds no resource and no kind still goes through.
  Apply(feed, R"({"type":"state","name":"a","kind":"Job","state":1})");
  // This takes the table from two resources to one, so "c" fits on the next line. Its kind, Svc,
  // is already known from the checkapply line and needs no new place.
  Apply(feed, R"({"type":"remove","name":"b"})");
  Apply(feed, R"({"type":"state","name":"c","kind":"Svc","state":2})");
  // Pod is down to 0 because "a" moved to Job and "b" was removed. A resource sent again under
  // another kind is moved, not counted twice.
  EXPECT_THAT(ScrapeLines(collector_),
              IsSupersetOf({R"(zelq_resources{kind="Pod"} 0)", R"(zelq_resources{kind="Job"} 1)",
                            R"(zelq_resources{kind="Svc"} 1)"}));
}

TEST_F(FeedTest, ABatchIsAppliedWhole) {
  Feed feed(collector_, Limits{});
  const std::string good = R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":true,"errorful":true})";
  struct Case {
    std::string body;
    int64_t applied;
  };
  // A line end closes a line and does not open another: one good line counts as 1 with or without
  // it, and an empty body has no lines, so it gives no error either.
  const std::vector<Case> cases = {
      {"", 0}, {good, 1}, {good + "\n", 1}, {good + "\n" + good, 2}, {good + "\n" + good + "\n", 2}};
  // The cases share one collector, so the counter adds up over them: 0 + 1 + 1 + 2 + 2 = 6,
  // checked once after the loop.
  int64_t total = 0;
  for (const Case& c : cases) {
    Feed::BatchResult result = feed.ApplyBatch(c.body);
    EXPECT_EQ(result.applied, c.applied) << c.body;
    EXPECT_THAT(result.errors, ::testing::IsEmpty());
    total += c.applied;
  }
  EXPECT_THAT(ScrapeLines(collector_),
              Contains(R"(zelq_checkapply_total{apply="true",errorful="true",eventful="true",kind="Pod"} )" +
                       std::to_string(total)));
}

TEST_F(FeedTest, ABatchWithBadLinesReportsEachAndAppliesNone) {
  Feed feed(collector_, Limits{});
  const uint64_t version = collector_.Version();
  Feed::BatchResult result = feed.ApplyBatch(
      "{\"type\":\"remove\",\"name\":\"a\"}\n"
      "{\"type\":\"remove\"}\n"
      "{\"type\":\"graph\",\"start_time\":5}\n"
      "\n"
      "{\"type\":\"state\",\"name\":\"a\",\"kind\":\"Pod\",\"state\":9}");
  EXPECT_EQ(result.applied, 0);
  EXPECT_EQ(result.refused, 3);
  EXPECT_EQ(result.errors, (std::vector<std::string>{"line 2: name: missing", "line 4: not valid JSON (at byte 1)",
                                                     R"(line 5: state: must be "ok", "soft" or "hard")"}));
  // Even the good graph line, which would have set the start time, left no mark.
  EXPECT_EQ(collector_.Version(), version);

  // Past `max_errors` the bad lines are counted, not kept.
  Feed::BatchResult capped = feed.ApplyBatch(std::string(100000, '\n'), 2);
  // Each of the 100000 line ends closes an empty line, and each of those is refused, though only
  // the first two errors are kept.
  EXPECT_EQ(capped.refused, 100000);
  EXPECT_EQ(capped.errors,
            (std::vector<std::string>{"line 1: not valid JSON (at byte 1)", "line 2: not valid JSON (at byte 1)"}));
}

TEST_F(FeedTest, BatchLimitsCountTheLinesBeforeThem) {
  const std::string a = R"({"type":"state","name":"a","kind":"Pod","state":0})";
  const std::string b = R"({"type":"state","name":"b","kind":"Pod","state":0})";
  const std::string c = R"({"type":"state","name":"c","kind":"Pod","state":0})";
  const std::string remove_a = R"({"type":"remove","name":"a"})";
  const std::string graph = R"({"type":"graph","start_time":5})";
  // Kinds are counted the same way: Pod and Job fill both places, so Svc on the next line is
  // refused, while repeating Job or adding a resource of that kind costs nothing.
  const std::string new_kind = R"({"type":"managed","kind":"Job","count":1})";
  struct Case {
    std::vector<std::string> lines;
    // Empty when the whole batch must go through.
    std::vector<std::string> errors;
  };
  // Two resources and two kinds; the table starts with "a" of kind "Pod".
  const std::vector<Case> cases = {
      {{b, c}, {"line 2: name: max_resources (2) reached"}},
      {{b, a, a, b}, {}},
      {{b, remove_a, c}, {}},
      {{remove_a, b, c}, {}},
      {{b, graph, b, c}, {}},
      {{graph, b, c, a}, {"line 4: name: max_resources (2) reached"}},
      {{new_kind, R"({"type":"managed","kind":"Svc","count":1})"}, {"line 2: kind: max_kinds (2) reached"}},
      {{new_kind, new_kind, R"({"type":"state","name":"j","kind":"Job","state":0})"}, {}},
  };
  for (const Case& test : cases) {
    // A collector for each case, not the fixture's, since resources and kinds from one case would
    // use up the limits of the next.
    metrics::ResourceStateCollector collector;
    collector.StartLiveFeed();
    Feed feed(collector, Limits{.max_resources = 2, .max_kinds = 2});
    ASSERT_FALSE(feed.ApplyLine(a, 1));
    std::string body;
    for (const std::string& line : test.lines) body += line + "\n";
    Feed::BatchResult result = feed.ApplyBatch(body);
    EXPECT_EQ(result.errors, test.errors) << body;
    // All or nothing: one error brings the applied count to 0, however many lines were good.
    EXPECT_EQ(result.applied, test.errors.empty() ? static_cast<int64_t>(test.lines.size()) : 0) << body;
  }
}

// Four threads send 100 different names each, 400 in all, against a limit of 150, so exactly 250
// must be refused. Checking the limit and adding the resource have to be one step, or two threads
// could both take the last place.
TEST_F(FeedTest, TheResourceLimitHoldsForLinesFromManyThreads) {
  Feed feed(collector_, Limits{.max_resources = 150, .max_kinds = 10});
  std::vector<std::thread> threads;
  // One slot for each thread, so that they count without a lock. The slots are read only after the
  // joins.
  std::vector<int> refused(4);
  for (int t = 0; t < 4; t++) {
    // The thread's number is captured by value because the loop goes on changing it. The
    // references stay good since all threads are joined before the test ends.
    threads.emplace_back([&feed, &refused, t] {
      for (int i = 0; i < 100; i++) {
        std::string line = R"({"type":"state","name":"r)" + std::to_string(t) + "-" + std::to_string(i) +
                           R"(","kind":"Pod","state":0})";
        if (feed.ApplyLine(line, i + 1)) refused[t]++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Which names are refused depends on timing, but the sum does not.
  EXPECT_EQ(refused[0] + refused[1] + refused[2] + refused[3], 250);
  EXPECT_THAT(ScrapeLines(collector_), Contains(R"(zelq_resources{kind="Pod"} 150)"));
  EXPECT_THAT(ScrapeLines(collector_), Not(Contains(R"(zelq_resources{kind="Pod"} 151)")));
}

// Records the check-and-apply totals that a save hands out.
class CheckApplyTotals final : public metrics::CollectorState {
 public:
  // SaveTo reports through this interface, and all but the check-and-apply totals are dropped.
  // Labels are dropped too, which is enough while the test makes a single series.
  void GraphStart(double) override {}
  void CheckApplyTotal(std::string_view, bool, bool, bool, double value) override { totals.push_back(value); }
  void ManagedResources(std::string_view, double) override {}
  void FailuresTotal(std::string_view, metrics::ResourceState, double) override {}
  void TableKind(std::string_view) override {}
  void Resource(std::string_view, std::string_view, metrics::ResState) override {}
  std::vector<double> totals;
};

// Every batch adds 500 to one counter, so a reader that sees whole batches can only find multiples
// of 500. A save and a scrape are checked because they are separate ways of reading the collector.
TEST_F(FeedTest, ScrapesAndSavesSeeAWholeBatchOrNoneOfIt) {
  constexpr int kBatchLines = 500;
  constexpr int kBatches = 40;
  Feed feed(collector_, Limits{});
  std::string batch;
  for (int i = 0; i < kBatchLines; i++) {
    batch += R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":true,"errorful":true})"
             "\n";
  }
  std::thread feeder([&] {
    for (int i = 0; i < kBatches; i++) ASSERT_THAT(feed.ApplyBatch(batch).errors, ::testing::IsEmpty());
  });
  const std::string series = R"(zelq_checkapply_total{apply="true",errorful="true",eventful="true",kind="Pod"} )";
  std::vector<double> seen;
  // Testing for empty comes first because back() needs an element, and the first rounds may run
  // before any batch is in. The loop ends once the last value seen is 500 * 40 = 20000.
  while (seen.empty() || seen.back() < kBatchLines * kBatches) {
    // New in each round, since the totals are appended and never cleared.
    CheckApplyTotals saved;
    collector_.SaveTo(saved);
    seen.insert(seen.end(), saved.totals.begin(), saved.totals.end());
    for (const std::string& line : ScrapeLines(collector_)) {
      // The series text ends with the space before the value, so what is left of the line is the
      // number alone.
      if (line.starts_with(series)) seen.push_back(std::stod(line.substr(series.size())));
    }
  }
  feeder.join();
  // A total of 1500 passes; 1250, read halfway through a batch, would leave 250.
  for (double total : seen) EXPECT_EQ(std::fmod(total, kBatchLines), 0) << total;
}

TEST_F(FeedTest, LinesOfARunAreEachAppliedOnTheirOwnInOrder) {
  Feed feed(collector_, Limits{.max_resources = 1, .max_kinds = 10});
  const std::vector<std::string> lines = {
      R"({"type":"state","name":"a","kind":"Pod","state":"soft"})",
      R"({"type":"state","name":"b","kind":"Pod","state":"soft"})",
      R"({"type":"remove"})",
      R"({"type":"remove","name":"a"})",
      R"({"type":"state","name":"b","kind":"Pod","state":"hard"})",
  };
  std::vector<Feed::NumberedLine> run;
  // Numbering starts at 11 to show that the errors use the number given with each line, not its
  // position in the run.
  for (size_t i = 0; i < lines.size(); i++) run.push_back({lines[i], static_cast<int64_t>(i) + 11});
  std::string errors;
  feed.ApplyLines(run, errors);
  EXPECT_EQ(errors, "line 12: name: max_resources (1) reached\nline 13: name: missing\n");
  // The soft total of 1 is from "a" alone: the refused soft line for "b" was not counted. Removing
  // "a" brought the soft gauge back to 0.
  EXPECT_THAT(ScrapeLines(collector_), IsSupersetOf({R"(zelq_failures{failure="hard",kind="Pod"} 1)",
                                                     R"(zelq_failures{failure="soft",kind="Pod"} 0)",
                                                     R"(zelq_failures_total{failure="soft",kind="Pod"} 1)"}));
}

// A kind keeps its place until a whole graph, from one graph line to the next, passes without a
// line for it. Two junk kinds and Pod fill the three places here, and "Real" gets in only when the
// junk has retired.
TEST_F(FeedTest, KindsWithoutALineForAWholeGraphRetireAndFreeTheirPlace) {
  Feed feed(collector_, Limits{.max_resources = 100, .max_kinds = 3});
  const std::string graph = R"({"type":"graph","start_time":5})";
  Apply(feed, R"({"type":"checkapply","kind":"Junk1","apply":true,"eventful":true,"errorful":true})");
  Apply(feed, R"({"type":"managed","kind":"Junk2","count":4})");
  Apply(feed, R"({"type":"state","name":"a","kind":"Pod","state":"soft"})");
  const std::string real = R"({"type":"state","name":"b","kind":"Real","state":"hard"})";
  EXPECT_EQ(feed.ApplyLine(real, 1).Text(), "line 1: kind: max_kinds (3) reached");

  // The first graph line ends no whole graph; "Pod" is sent during the next one.
  Apply(feed, graph);
  // This line is what keeps Pod alive over the second graph line. It also brings its hard total to
  // 1 beside the soft total of 1 from before.
  Apply(feed, R"({"type":"state","name":"a","kind":"Pod","state":"hard"})");
  EXPECT_EQ(feed.ApplyLine(real, 1).Text(), "line 1: kind: max_kinds (3) reached");
  // Ends the first whole graph. Junk1 and Junk2 had no line during it, so both retire and free two
  // places.
  Apply(feed, graph);

  Apply(feed, real);
  const std::vector<std::string> scrape = ScrapeLines(collector_);
  // A retired kind loses its counters as well as its gauges: Junk1 had only a checkapply total.
  for (const std::string& line : scrape) EXPECT_THAT(line, Not(::testing::HasSubstr("Junk"))) << line;
  EXPECT_THAT(scrape, IsSupersetOf({R"(zelq_failures_total{failure="soft",kind="Pod"} 1)",
                                    R"(zelq_failures_total{failure="hard",kind="Pod"} 1)",
                                    R"(zelq_failures{failure="hard",kind="Real"} 1)"}));
}

}  // namespace
}  // namespace live
