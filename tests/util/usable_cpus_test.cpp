#include "util/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

namespace util {
namespace {

TEST(UsableCpus, QuotaRoundsUpAndIgnoresWhatSetsNoLimit) {
  struct Case {
    std::string_view cpu_max;
    std::optional<int> cpus;
  };
  const Case cases[] = {
      {"100000 100000", 1},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"1 100000", 1},
      {"400000 100000", 4},
      {"max 100000", std::nullopt},
      {"", std::nullopt},
      {"100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"-5 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"100000 x", std::nullopt},
      {"9223372036854775807 1", 1 << 20},
  };
  for (const Case& c : cases) EXPECT_EQ(CpusOfQuota(c.cpu_max), c.cpus) << "\"" << c.cpu_max << "\"";
}

// Thread counts follow the affinity mask, as under taskset or systemd's CPUAffinity=.
TEST(UsableCpus, FollowsTheAffinityMask) {
  const int all = UsableCpus();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

  // A thread of its own, so that the test's main thread keeps its mask.
  std::thread([] {
    cpu_set_t mask;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(UsableCpus(), 1);
  }).join();
}

}  // namespace
}  // namespace util
