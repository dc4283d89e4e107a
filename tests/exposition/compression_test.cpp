#include "exposition/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/decompress.h"

namespace exposition {
namespace {

using testing_support::Gunzip;
using testing_support::Unzstd;

// The compressed stream, which a test expects to succeed.
std::string Compressed(const util::Result<std::string>& compressed) {
  EXPECT_TRUE(compressed.ok()) << (compressed.ok() ? "" : compressed.error.Text());
  return compressed.value;
}

// Text that compresses like an exposition, with enough noise that a large body spans many blocks.
std::string MetricLikeText(size_t lines, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    text += "zelq_checkapply_total{kind=\"kind" + std::to_string(random() % 100) + "\",outcome=\"ok\"} " +
            std::to_string(random()) + "\n";
  }
  return text;
}

std::vector<std::string> Bodies() {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7919 % 256);
  return {"", "a", MetricLikeText(20, 1), MetricLikeText(50000, 2), binary};
}

TEST(Compression, RoundTrips) {
  for (const std::string& body : Bodies()) {
    const std::string gzip = Compressed(GzipCompress(body));
    ASSERT_GE(gzip.size(), 2u);
    EXPECT_EQ(gzip.substr(0, 2), "\x1f\x8b") << "gzip magic";
    EXPECT_EQ(Gunzip(gzip), body) << "body of " << body.size() << " bytes";
    EXPECT_EQ(Unzstd(Compressed(ZstdCompress(body))), body) << "body of " << body.size() << " bytes";
  }
}

TEST(Compression, EmptyBodyGivesValidEmptyStreams) {
  const std::string gzip = Compressed(GzipCompress(""));
  EXPECT_FALSE(gzip.empty());
  EXPECT_EQ(Gunzip(gzip), "");
  const std::string zstd = Compressed(ZstdCompress(""));
  EXPECT_FALSE(zstd.empty());
  EXPECT_EQ(Unzstd(zstd), "");
}

// Reused gzip streams must start afresh: the same body gives the same bytes every time.
TEST(Compression, ReusedGzipStreamsStartAfresh) {
  const std::string body = MetricLikeText(100, 3);
  const std::string first = Compressed(GzipCompress(body));
  Compressed(GzipCompress(MetricLikeText(1000, 4)));
  EXPECT_EQ(Compressed(GzipCompress(body)), first);
}

TEST(Compression, ConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::string> bodies;
  for (int i = 0; i < kThreads; ++i) bodies.push_back(MetricLikeText(200 + i * 50, i));
  std::vector<int> failures(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          if (Gunzip(Compressed(GzipCompress(bodies[t]))) != bodies[t]) ++failures[t];
          if (Unzstd(Compressed(ZstdCompress(bodies[t]))) != bodies[t]) ++failures[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace exposition
