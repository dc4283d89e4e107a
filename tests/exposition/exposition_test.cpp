#include "exposition/exposition.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proto/metrics.pb.h"
#include "support/decompress.h"
#include "support/fake_http.h"

namespace exposition {
namespace {

using prom::Gatherer;
using prom::GatherResult;
using prom::Metric;
using prom::MetricFamily;
using prom::MetricType;
using testing_support::Gunzip;
using testing_support::RecordingWriter;
using testing_support::Unzstd;

class FakeGatherer : public Gatherer {
 public:
  explicit FakeGatherer(GatherResult result) : result(std::move(result)) {}
  GatherResult Gather() override {
    ++calls;
    return result;
  }
  int calls = 0;
  GatherResult result;
};

// Families as a gather hands them over; deliberately not in name order, which the handler must keep.
std::vector<MetricFamily> GatheredFamilies() {
  using namespace std::chrono_literals;
  return {
      MetricFamily{
          "zelq_resources",
          "Managed resources.",
          MetricType::kGauge,
          {Metric{{{"kind", "file"}}, 2, std::nullopt}, Metric{{{"kind", "pkg"}}, 1734123456.789, std::nullopt}}},
      MetricFamily{
          "zelq_checkapply_total",
          "Check-and-apply runs.",
          MetricType::kCounter,
          {Metric{{{"kind", "file"}, {"outcome", "ok"}}, 3, std::chrono::system_clock::time_point(1734000000s)}}},
  };
}

const std::string kGatheredText =
    "# HELP zelq_resources Managed resources.\n"
    "# TYPE zelq_resources gauge\n"
    "zelq_resources{kind=\"file\"} 2\n"
    "zelq_resources{kind=\"pkg\"} 1.734123456789e+09\n"
    "# HELP zelq_checkapply_total Check-and-apply runs.\n"
    "# TYPE zelq_checkapply_total counter\n"
    "zelq_checkapply_total{kind=\"file\",outcome=\"ok\"} 3\n";

const std::string kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
const std::string kDelimitedAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

struct Scrape {
  std::string method;
  std::optional<std::string> accept;  // none: no such header
  std::optional<std::string> accept_encoding;
};

RecordingWriter Answer(Gatherer& gatherer, const Scrape& scrape, BodyCache* cache = nullptr) {
  http::Request request;
  request.method = scrape.method;
  request.target = request.path = "/metrics";
  if (scrape.accept) request.header.Add("Accept", *scrape.accept);
  if (scrape.accept_encoding) request.header.Add("Accept-Encoding", *scrape.accept_encoding);
  RecordingWriter writer;
  Serve(gatherer, writer, request, cache);
  return writer;
}

std::string Decode(const RecordingWriter& writer) {
  const auto coding = writer.Get("Content-Encoding");
  if (coding == "gzip") return Gunzip(writer.body);
  if (coding == "zstd") return Unzstd(writer.body);
  EXPECT_EQ(coding, std::nullopt);
  return writer.body;
}

std::vector<std::string> DelimitedFamilyNames(const std::string& body) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(body.data()),
                                               static_cast<int>(body.size()));
  std::vector<std::string> names;
  uint32_t length = 0;
  while (input.ReadVarint32(&length)) {
    const auto limit = input.PushLimit(static_cast<int>(length));
    io::prometheus::client::MetricFamily family;
    EXPECT_TRUE(family.ParseFromCodedStream(&input));
    input.PopLimit(limit);
    names.push_back(family.name());
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(body.size()));
  return names;
}

TEST(Exposition, AnswersInTheNegotiatedFormatAndCoding) {
  struct Case {
    Scrape scrape;
    std::string content_type;
    std::optional<std::string> content_encoding;
  };
  const std::string delimited_type =
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
      "escaping=underscores";
  const std::vector<Case> cases = {
      {{"GET", std::nullopt, std::nullopt}, kTextType, std::nullopt},
      {{"HEAD", std::nullopt, std::nullopt}, kTextType, std::nullopt},
      {{"POST", std::nullopt, std::nullopt}, kTextType, std::nullopt},
      {{"GET", std::nullopt, "gzip"}, kTextType, "gzip"},
      {{"GET", std::nullopt, "zstd;q=0.9, gzip;q=0.5"}, kTextType, "zstd"},
      {{"GET", std::nullopt, "gzip;q=0"}, kTextType, std::nullopt},
      {{"GET", std::nullopt, "GZIP"}, kTextType, std::nullopt},
      {{"GET", "application/openmetrics-text;version=1.0.0", std::nullopt}, kTextType, std::nullopt},
      {{"GET", "text/plain;escaping=allow-utf-8", std::nullopt},
       "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8",
       std::nullopt},
      {{"GET", kDelimitedAccept, std::nullopt}, delimited_type, std::nullopt},
      {{"GET", kDelimitedAccept, "gzip"}, delimited_type, "gzip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scrape.method + " Accept: " + c.scrape.accept.value_or("-") +
                 " Accept-Encoding: " + c.scrape.accept_encoding.value_or("-"));
    FakeGatherer gatherer({GatheredFamilies(), {}});
    const RecordingWriter writer = Answer(gatherer, c.scrape);
    EXPECT_EQ(gatherer.calls, 1);
    EXPECT_EQ(writer.status, 200);
    EXPECT_EQ(writer.Get("Content-Type"), c.content_type);
    EXPECT_EQ(writer.Get("Content-Encoding"), c.content_encoding);
    const std::string body = Decode(writer);
    if (c.content_type == delimited_type) {
      EXPECT_EQ(DelimitedFamilyNames(body), (std::vector<std::string>{"zelq_resources", "zelq_checkapply_total"}));
    } else {
      EXPECT_EQ(body, kGatheredText);
    }
  }
}

TEST(Exposition, NoFamiliesGiveAnEmptyBodyOrAnEmptyCompressedStream) {
  for (const char* coding : {"identity", "gzip", "zstd"}) {
    SCOPED_TRACE(coding);
    FakeGatherer gatherer({});
    const RecordingWriter writer = Answer(gatherer, {"GET", std::nullopt, coding});
    EXPECT_EQ(writer.status, 200);
    EXPECT_EQ(writer.Get("Content-Type"), kTextType);
    EXPECT_EQ(writer.body.empty(), std::string(coding) == "identity");
    EXPECT_EQ(Decode(writer), "");
  }
}

TEST(Exposition, GatherErrorsAnswer500WithoutFamilies) {
  struct Case {
    std::vector<util::Error> errors;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{util::Error("collected metric \"x\" { } was collected before with the same name and label values")},
       "An error has occurred while serving metrics:\n\n"
       "collected metric \"x\" { } was collected before with the same name and label values\n"},
      {{util::Error("first"), util::Error("second"), util::Error("third")},
       "An error has occurred while serving metrics:\n\n3 error(s) occurred:\n* first\n* second\n* third\n"},
  };
  for (const Case& c : cases) {
    FakeGatherer gatherer({GatheredFamilies(), c.errors});
    const RecordingWriter writer = Answer(gatherer, {"GET", kDelimitedAccept, "gzip"});
    EXPECT_EQ(writer.status, 500);
    EXPECT_EQ(writer.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(writer.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(writer.Get("Content-Encoding"), std::nullopt);
    EXPECT_EQ(writer.body, c.body);
  }
}

// Bytes of address space that the process holds now.
rlim_t AddressSpaceInUse() {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// A body that cannot be compressed must never be sent as a 200 with a broken stream. The child
// process below is a fresh one, so its gzip pool is empty, and it may not grow its address space:
// zlib cannot allocate a new stream (about 256 KiB).
TEST(ExpositionDeathTest, FailedCompressionAnswers500WithoutContentEncoding) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator does not run under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeGatherer gatherer({GatheredFamilies(), {}});
        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        rlimit tight = saved;
        tight.rlim_cur = AddressSpaceInUse();
        setrlimit(RLIMIT_AS, &tight);
        const RecordingWriter writer = Answer(gatherer, {"GET", std::nullopt, "gzip"});
        setrlimit(RLIMIT_AS, &saved);
        std::fprintf(stderr, "status %d, Content-Encoding %s, Content-Type %s, body %s", writer.status,
                     writer.Get("Content-Encoding").value_or("none").c_str(),
                     writer.Get("Content-Type").value_or("none").c_str(), writer.body.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "status 500, Content-Encoding none, Content-Type text/plain; charset=utf-8, "
      "body An error has occurred while serving metrics:\n\ngzip: cannot allocate a compressor\n");
}

}  // namespace
}  // namespace exposition

namespace exposition {
namespace {

TEST(Exposition, AKeptBodyIsAnsweredUntilTheVersionMoves) {
  FakeGatherer gatherer(GatherResult{GatheredFamilies(), {}});
  uint64_t version = 1;
  BodyCache cache([&version] { return version; });
  const Scrape gzip{"GET", std::nullopt, "gzip"};
  const Scrape text{"GET", std::nullopt, std::nullopt};

  for (int scrape = 0; scrape < 3; scrape++) {
    RecordingWriter answer = Answer(gatherer, gzip, &cache);
    EXPECT_EQ(answer.Get("Content-Encoding"), "gzip");
    EXPECT_EQ(answer.Get("Content-Type"), kTextType);
    EXPECT_EQ(Decode(answer), kGatheredText);
  }
  EXPECT_EQ(gatherer.calls, 1);
  EXPECT_EQ(Answer(gatherer, text, &cache).body, kGatheredText);  // kept apart from the gzip body
  EXPECT_EQ(gatherer.calls, 2);

  gatherer.result.families.pop_back();
  version++;
  const std::string changed = kGatheredText.substr(0, kGatheredText.find("# HELP zelq_checkapply_total"));
  EXPECT_EQ(Decode(Answer(gatherer, gzip, &cache)), changed);
  EXPECT_EQ(Answer(gatherer, text, &cache).body, changed);
  EXPECT_EQ(gatherer.calls, 4);

  // A failed gather is not kept.
  gatherer.result.errors.emplace_back("broken");
  version++;
  EXPECT_EQ(Answer(gatherer, text, &cache).status, 500);
  EXPECT_EQ(Answer(gatherer, text, &cache).status, 500);
  EXPECT_EQ(gatherer.calls, 6);
}

}  // namespace
}  // namespace exposition
