/*
 * Checks the state table against ordinary containers that hold the contents it should have.
 * Changes go in through the table's own calls, and the result is read back from a snapshot, which
 * two helpers turn into a map keyed by name and a list of kinds in snapshot order. Comparing whole
 * maps shows missing, stale and altered entries alike.
 */
#include "metrics/state_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>

namespace metrics {
namespace {

using Contents = std::map<std::string, std::pair<std::string, ResState>>;

// A map would silently hide a name listed twice, so a refused emplace becomes a test failure.
Contents EntriesOf(const StateTable::Snapshot& snapshot) {
  Contents entries;
  snapshot.ForEach([](std::string_view) {},
                   [&entries](std::string_view name, std::string_view kind, ResState state) {
                     EXPECT_TRUE(entries.emplace(name, std::pair(std::string(kind), state)).second) << name;
                   });
  return entries;
}

std::vector<std::string> KindsOf(const StateTable::Snapshot& snapshot) {
  std::vector<std::string> kinds;
  snapshot.ForEach([&kinds](std::string_view kind) { kinds.emplace_back(kind); },
                   [](std::string_view, std::string_view, ResState) {});
  return kinds;
}

// Random sets and removes over a small set of names, so that names come, go and come back, the index
// grows and moves slots back on removal, and released names get compacted away.
TEST(StateTableTest, FollowsAMapThroughManySetsAndRemoves) {
  StateTable table;
  Contents expected;
  // The C++ standard fixes the numbers this generator yields for a seed, so a failing step can be
  // reproduced.
  std::mt19937 random(7);
  for (int step = 0; step < 200000; step++) {
    // Long names, so that released ones soon outweigh the arena's chunk and get compacted.
    std::string name = "resource-" + std::to_string(random() % 5000) + std::string(40, 'x');
    if (random() % 3 == 0) {
      table.Remove(name);
      expected.erase(name);
    } else {
      std::string kind = "K" + std::to_string(random() % 4);
      auto state = static_cast<ResState>(random() % 3);
      table.Set(name, kind, state);
      expected[name] = {kind, state};
    }
    if (step % 20000 == 0) {
      ASSERT_EQ(EntriesOf(table.TakeSnapshot()), expected) << "step " << step;
    }
  }
  EXPECT_EQ(table.size(), expected.size());
  EXPECT_EQ(EntriesOf(table.TakeSnapshot()), expected);
  for (const auto& [name, entry] : expected) EXPECT_TRUE(table.Contains(name)) << name;
  // Names are drawn from 0 to 4999, so number 5000 was never set.
  EXPECT_FALSE(table.Contains("resource-5000" + std::string(40, 'x')));
}

TEST(StateTableTest, ASnapshotKeepsItsMomentWhileTheTableChanges) {
  StateTable table;
  for (int i = 0; i < 3000; i++) table.Set("r" + std::to_string(i) + std::string(300, 'n'), "Pod", i % 3);
  StateTable::Snapshot snapshot = table.TakeSnapshot();
  Contents before = EntriesOf(snapshot);

  // Changes in place, removals that compact the names, and a new graph.
  for (int i = 0; i < 3000; i += 2) table.Set("r" + std::to_string(i) + std::string(300, 'n'), "Job", 2);
  for (int i = 1; i < 3000; i += 2) table.Remove("r" + std::to_string(i) + std::string(300, 'n'));
  table.RemoveAll();
  table.Set("new", "Pod", 1);

  EXPECT_EQ(EntriesOf(snapshot), before);
  // Job was first set after this snapshot was taken, so it must not show up here. The later
  // snapshot lists both kinds although its one entry is a Pod: RemoveAll drops entries but keeps
  // kinds.
  EXPECT_THAT(KindsOf(snapshot), ::testing::ElementsAre("Pod"));
  EXPECT_THAT(KindsOf(table.TakeSnapshot()), ::testing::ElementsAre("Pod", "Job"));
}

TEST(StateTableTest, ARetiredKindIsForgottenAndItsNumberReused) {
  StateTable table;
  table.AddKind("Junk");
  table.Set("a", "Pod", 1);
  table.RetireKind("Junk");
  table.RetireKind("Never");
  EXPECT_THAT(KindsOf(table.TakeSnapshot()), ::testing::ElementsAre("Pod"));

  table.Set("b", "Job", 2);
  // Junk had number 0 and Pod has 1. Job takes the freed 0 and so comes ahead of the older Pod;
  // the counts below are indexed by the same numbers.
  EXPECT_THAT(KindsOf(table.TakeSnapshot()), ::testing::ElementsAre("Job", "Pod"));
  std::vector<StateTable::KindCounts> counts = table.CountPerKind();
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_EQ(*table.KindName(0), "Job");
  // State 2 counts as hard, state 1 as soft.
  EXPECT_EQ(counts[0].hard, 1);
  EXPECT_EQ(counts[1].soft, 1);
}

TEST(StateTableTest, KeepsStatesBeyondThirtyTwoBitsAsTheNearestThatFits) {
  StateTable table;
  // Cutting this value down to its low 32 bits would leave 0, so the test tells clamping from
  // truncation.
  table.Set("big", "Pod", ResState{1} << 40);
  table.Set("small", "Pod", -(ResState{1} << 40));
  Contents entries = EntriesOf(table.TakeSnapshot());
  EXPECT_EQ(entries["big"].second, INT32_MAX);
  EXPECT_EQ(entries["small"].second, INT32_MIN);
}

}  // namespace
}  // namespace metrics
