#include "exposition/protobuf_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace exposition {
namespace {

namespace pb = io::prometheus::client;
using prom::Metric;
using prom::MetricFamily;
using prom::MetricType;
using std::chrono::system_clock;

system_clock::time_point At(std::chrono::nanoseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

std::vector<MetricFamily> Families() {
  using namespace std::chrono_literals;
  return {
      MetricFamily{"zelq_checkapply_total",
                   "Number of check-and-apply runs.",
                   MetricType::kCounter,
                   {Metric{{{"kind", "file"}, {"outcome", "ok"}}, 42, At(1734123456s + 789000000ns)},
                    Metric{{{"kind", "pkg"}, {"outcome", "failed"}}, 0.5, At(-1500ms)}, Metric{{}, 3, std::nullopt}}},
      MetricFamily{"zelq_resources",
                   "Managed resources,\nby \"kind\" \xc3\xbc.",
                   MetricType::kGauge,
                   {Metric{{{"kind", "file"}}, -7.25, std::nullopt}}},
  };
}

// The fields that the encoders must carry over, checked against the parsed message.
void ExpectSameFamily(const pb::MetricFamily& parsed, const MetricFamily& family) {
  EXPECT_EQ(parsed.name(), family.name);
  EXPECT_EQ(parsed.help(), family.help);
  EXPECT_EQ(parsed.type(), family.type == MetricType::kCounter ? pb::COUNTER : pb::GAUGE);
  ASSERT_EQ(parsed.metric_size(), static_cast<int>(family.metrics.size()));
  for (size_t i = 0; i < family.metrics.size(); ++i) {
    const pb::Metric& series = parsed.metric(static_cast<int>(i));
    const Metric& metric = family.metrics[i];
    ASSERT_EQ(series.label_size(), static_cast<int>(metric.labels.size()));
    for (size_t j = 0; j < metric.labels.size(); ++j) {
      EXPECT_EQ(series.label(static_cast<int>(j)).name(), metric.labels[j].name);
      EXPECT_EQ(series.label(static_cast<int>(j)).value(), metric.labels[j].value);
    }
    EXPECT_FALSE(series.has_timestamp_ms());
    if (family.type == MetricType::kCounter) {
      EXPECT_FALSE(series.has_gauge());
      EXPECT_EQ(series.counter().value(), metric.value);
      EXPECT_EQ(series.counter().has_created_timestamp(), metric.created.has_value());
    } else {
      EXPECT_FALSE(series.has_counter());
      EXPECT_EQ(series.gauge().value(), metric.value);
    }
  }
}

TEST(ProtobufFormat, DelimitedRoundTrip) {
  const std::vector<MetricFamily> families = Families();
  std::string out;
  for (const MetricFamily& family : families) AppendDelimitedFamily(out, family);

  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(out.data()),
                                               static_cast<int>(out.size()));
  std::vector<pb::MetricFamily> parsed;
  uint32_t length = 0;
  while (input.ReadVarint32(&length)) {
    const auto limit = input.PushLimit(static_cast<int>(length));
    ASSERT_TRUE(parsed.emplace_back().ParseFromCodedStream(&input));
    ASSERT_TRUE(input.ConsumedEntireMessage());
    input.PopLimit(limit);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(out.size()));
  ASSERT_EQ(parsed.size(), families.size());
  for (size_t i = 0; i < families.size(); ++i) ExpectSameFamily(parsed[i], families[i]);

  // Creation times, also before the epoch, where whole seconds round down and nanoseconds stay positive.
  const pb::Counter& first = parsed[0].metric(0).counter();
  EXPECT_EQ(first.created_timestamp().seconds(), 1734123456);
  EXPECT_EQ(first.created_timestamp().nanos(), 789000000);
  const pb::Counter& second = parsed[0].metric(1).counter();
  EXPECT_EQ(second.created_timestamp().seconds(), -2);
  EXPECT_EQ(second.created_timestamp().nanos(), 500000000);
}

TEST(ProtobufFormat, TextFormsHoldOneFamilyPerRecord) {
  struct Case {
    const char* name;
    void (*append)(std::string&, const MetricFamily&);
    std::string separator;  // what follows each record
  };
  const std::vector<Case> cases = {
      {"text", AppendProtoTextFamily, "}\n\n"},
      {"compact-text", AppendCompactTextFamily, "\n"},
  };
  const std::vector<MetricFamily> families = Families();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::vector<std::string> records;
    for (const MetricFamily& family : families) {
      const size_t start = out.size();
      c.append(out, family);
      records.push_back(out.substr(start));
    }
    for (size_t i = 0; i < families.size(); ++i) {
      ASSERT_TRUE(records[i].ends_with(c.separator)) << records[i];
      if (c.separator == "\n") {
        EXPECT_EQ(records[i].find('\n'), records[i].size() - 1) << "more than one line: " << records[i];
      }
      pb::MetricFamily parsed;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(records[i], &parsed)) << records[i];
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, ToProto(families[i]))) << records[i];
      ExpectSameFamily(parsed, families[i]);
    }
  }
}

}  // namespace
}  // namespace exposition
